// A C stream with one owner. Writes are buffered, so whether a file was
// written whole is known only when it is closed: close() says so, and the
// destructor closes what was not closed (a failure path, where the result no
// longer matters).
#pragma once

#include <cstdio>
#include <utility>

class stdio_file {
 public:
  stdio_file() noexcept = default;
  explicit stdio_file(std::FILE* stream) noexcept : stream_(stream) {}
  ~stdio_file() {
    if (stream_) std::fclose(stream_);
  }
  stdio_file(stdio_file&& other) noexcept : stream_(other.release()) {}
  stdio_file& operator=(stdio_file&& other) noexcept {
    if (this != &other) {
      std::FILE* stream = other.release();
      if (stream_) std::fclose(stream_);
      stream_ = stream;
    }
    return *this;
  }
  stdio_file(const stdio_file&) = delete;
  stdio_file& operator=(const stdio_file&) = delete;

  std::FILE* get() const noexcept { return stream_; }
  explicit operator bool() const noexcept { return stream_ != nullptr; }
  std::FILE* release() noexcept { return std::exchange(stream_, nullptr); }

  // Closes it now: true when everything written reached the file. False too
  // when nothing was open.
  bool close() noexcept {
    std::FILE* stream = release();
    return stream && std::fclose(stream) == 0;
  }

 private:
  std::FILE* stream_ = nullptr;
};
