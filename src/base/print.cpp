/*
 * Both sinks complete the line first, then write and flush it under one shared mutex.
 */
#include "base/print.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ostrel {
namespace {

std::mutex& PrintMutex() {
  // Built on first use, so printing during static initialization finds it ready.
  static std::mutex mutex;
  return mutex;
}

void WriteLine(FILE* stream, std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(PrintMutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void StandardLog(std::string_view text) { WriteLine(stderr, text); }

void StandardOut(std::string_view text) { WriteLine(stdout, text); }

}  // namespace ostrel
