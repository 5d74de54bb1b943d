// Files compiled into the program, gzip-compressed, looked up by path.
//
// The build compresses the files and generates the table (see
// cmake/EmbedAssets.cmake); a store decompresses a file each time it is asked
// for it. Stores are immutable and safe to read from any thread.
#ifndef OSTREL_LIB_ASSETS_H_
#define OSTREL_LIB_ASSETS_H_

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel::lib {

// One compiled-in file: its path ("locales/en.json") and its gzip stream.
struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> gzip;
};

class AssetStore {
 public:
  AssetStore(std::initializer_list<EmbeddedFile> files);
  explicit AssetStore(const std::vector<EmbeddedFile>& files);

  // The decompressed content of a file. Backslashes in `path` count as
  // slashes, so "locales\en.json" finds "locales/en.json". Fails with
  // "Asset <path> not found" for a path that is not in the store, and with
  // "Asset <path> can't read by error: Read "<path>": <cause>" when the
  // stored data does not decompress.
  Result<Bytes> Asset(std::string_view path) const;

  // The stored gzip stream of a file as it is, for answers that can be sent
  // compressed; the same path rules and "not found" error as Asset.
  Result<std::span<const unsigned char>> AssetGzip(std::string_view path) const;

  // Every path, sorted.
  std::vector<std::string> AssetNames() const;

 private:
  std::map<std::string, std::span<const unsigned char>, std::less<>> files_;
};

// Decompresses one gzip stream (members after the first are read too).
// Fails with the cause ("unexpected EOF", "invalid header", ...) when the
// data is not a complete gzip stream.
Result<Bytes> Gunzip(std::span<const unsigned char> gzip);

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_ASSETS_H_
