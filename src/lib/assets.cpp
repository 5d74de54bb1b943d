/*
 * Looks up gzip streams by path and decompresses them on request. The store maps slash-only paths
 * to views of the compressed bytes, and both filling it and searching it go through SlashPath, so
 * the two spellings of a path meet. Asset builds on AssetGzip for the lookup and on Gunzip for the
 * content, and wraps a decompression error with the path.
 */
#include "lib/assets.h"

#include <zlib.h>

#include <algorithm>

namespace ostrel::lib {
namespace {

std::string SlashPath(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

// The path in double quotes, with quotes, backslashes and control bytes
// escaped.
std::string Quote(std::string_view text) {
  // A line break comes out as \x0a. Bytes from 0x80 up pass unchanged, so UTF-8 paths stay
  // readable.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

Result<Bytes> Gunzip(std::span<const unsigned char> gzip) {
  // The zeroed stream matters: zlib takes null allocator pointers as a request for its default
  // ones.
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return Fail("could not start decompression");
  }
  Bytes out;
  stream.next_in = const_cast<Bytef*>(gzip.data());
  stream.avail_in = static_cast<uInt>(gzip.size());
  int status = Z_OK;
  unsigned char buffer[16384];
  while (true) {
    stream.next_out = buffer;
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    // Only the part that inflate filled is appended: with 16000 of the 16384 bytes still free, 384
    // are taken.
    out.insert(out.end(), buffer, buffer + (sizeof(buffer) - stream.avail_out));
    if (status == Z_STREAM_END) {
      // Another member may follow; an empty rest ends the stream.
      if (stream.avail_in == 0) break;
      // The reset keeps the input position, so the next round starts at the following member's
      // header. Trailing bytes that are no gzip member therefore fail the whole call.
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    if (status != Z_OK) break;
    // Input used up with room left in the buffer means the stream was cut short. With a full
    // buffer inflate may still hold output, so the loop goes round again.
    if (stream.avail_in == 0 && stream.avail_out != 0) {
      status = Z_BUF_ERROR;
      break;
    }
  }
  std::string cause;
  if (status == Z_STREAM_END) {
  } else if (status == Z_BUF_ERROR) {
    cause = "unexpected EOF";
  } else if (stream.msg != nullptr) {
    cause = stream.msg;
  } else {
    cause = fmt::format("zlib error {}", status);
  }
  inflateEnd(&stream);
  if (!cause.empty()) return Fail("{}", cause);
  return out;
}

AssetStore::AssetStore(std::initializer_list<EmbeddedFile> files)
    : AssetStore(std::vector<EmbeddedFile>(files)) {}

AssetStore::AssetStore(const std::vector<EmbeddedFile>& files) {
  for (const EmbeddedFile& file : files) {
    // The first of two paths that become equal wins, since emplace does not replace. Only the view
    // is copied, so the compressed bytes must outlive the store.
    files_.emplace(SlashPath(file.path), file.gzip);
  }
}

Result<std::span<const unsigned char>> AssetStore::AssetGzip(
    std::string_view path) const {
  const std::string slashed = SlashPath(path);
  auto it = files_.find(slashed);
  if (it == files_.end()) return Fail("Asset {} not found", slashed);
  return it->second;
}

Result<Bytes> AssetStore::Asset(std::string_view path) const {
  auto gzip = AssetGzip(path);
  if (!gzip) return Fail(gzip.error());
  const std::string slashed = SlashPath(path);
  auto bytes = Gunzip(*gzip);
  if (!bytes) {
    const std::string read =
        fmt::format("Read {}: {}", Quote(slashed), bytes.error().message());
    return Fail("Asset {} can't read by error: {}", slashed, read);
  }
  return bytes;
}

std::vector<std::string> AssetStore::AssetNames() const {
  std::vector<std::string> names;
  names.reserve(files_.size());
  for (const auto& [path, gzip] : files_) names.push_back(path);
  return names;
}

}  // namespace ostrel::lib
