// The update service's side of a check, fed as if it came from the channel:
// the hello, the confirmation and the reply, framed in blocks with counted
// strings. However a hostile or broken service frames them, the client must
// answer a result without reading or reserving past what it received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include <openssl/bio.h>

#include "update/tls_channel.h"
#include "update/update_client.h"

namespace {

// Swallows the client's log lines.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer null;
  static std::streambuf* const kept = std::clog.rdbuf(&null);
  (void)kept;

  const void* bytes = size ? static_cast<const void*>(data) : "";
  BIO* chain = BIO_new_mem_buf(bytes, int(size));
  BIO_set_mem_eof_return(chain, 0);
  uint32_t seed = 0;
  std::string text;
  int result = kUpdateNoSession;
  if (receive_server_hello(chain, seed) && receive_confirmation(chain, derive_session_id(seed)))
    result = receive_update_reply(chain, text);
  if (result != 0 && !text.empty()) std::abort();
  if (text.size() > size) std::abort();
  BIO_free(chain);

  // A reply alone, as the last step reads it.
  BIO* reply = BIO_new_mem_buf(bytes, int(size));
  BIO_set_mem_eof_return(reply, 0);
  result = receive_update_reply(reply, text);
  if ((result != 0 && !text.empty()) || text.size() > size) std::abort();
  BIO_free(reply);
  return 0;
}
