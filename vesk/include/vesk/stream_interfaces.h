// The two byte-stream interfaces every codec, record file and log moves its
// bytes through: a decoder can be fed from a file, from memory or by another
// stage, and an encoder can write to a file or into another stage.
//
// Protocol of every stream: begin() before the first transfer, any number of
// transfers, end(release) after the last one. `release` is true when the whole
// pass is over; a stage that holds working buffers frees them then and passes
// the flag on to the stage behind it.
//
// The destructors are protected: a stream is always destroyed through its own
// type, never through one of these interfaces.
#pragma once

namespace vesk {

// A source of bytes.
class InputStreamInterface {
 public:
  // Prepares the source for a pass; file streams answer true and do nothing.
  virtual bool begin() = 0;
  // Ends a pass; `release` lets the source free its working buffers.
  virtual void end(bool release) = 0;
  // Copies up to `size` bytes into `buffer` and answers how many it delivered;
  // fewer than asked (also 0) means the data has ended.
  virtual unsigned pull_bytes(unsigned char* buffer, const unsigned& size) = 0;
  // True for file streams, whose error state a reader may reset.
  virtual bool is_file() const = 0;

 protected:
  InputStreamInterface() = default;
  InputStreamInterface(const InputStreamInterface&) = default;
  InputStreamInterface& operator=(const InputStreamInterface&) = default;
  virtual ~InputStreamInterface() = default;
};

// A sink of bytes.
class OutputStreamInterface {
 public:
  // Prepares the sink for a pass; file streams answer true and do nothing.
  virtual bool begin() = 0;
  // Ends a pass; `release` lets the sink free its working buffers.
  virtual void end(bool release) = 0;
  // Takes `count` bytes from `bytes`; errors show only in the sink's own state.
  virtual void push_bytes(const unsigned char* bytes, const unsigned& count) = 0;
  // True for file streams.
  virtual bool is_file() const = 0;

 protected:
  OutputStreamInterface() = default;
  OutputStreamInterface(const OutputStreamInterface&) = default;
  OutputStreamInterface& operator=(const OutputStreamInterface&) = default;
  virtual ~OutputStreamInterface() = default;
};

}  // namespace vesk
