// The fuzz targets' model of the server's replies: from a request frame,
// the connection's permissions and the stand-in module's words, what the
// reply must be and what the module must hold after it.

#ifndef MODBUS_SERVER_FUZZ_REPLY_MODEL_H_
#define MODBUS_SERVER_FUZZ_REPLY_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "fake_module.h"
#include "host/tcp/compound_requests.h"
#include "host/tcp/modbus_frame.h"
#include "host/tcp/permissions.h"

namespace modbus_server::fuzz {

// The identity that the targets serve, with texts longer than a reply may
// carry, to check that they are cut.
const tcp::DeviceIdentity& FuzzIdentity();

class ReplyModel {
 public:
  // module must outlive the model. allowed is what the connection may do,
  // as the target works it out, not as the server does.
  ReplyModel(const FakeModule& module, tcp::Permissions allowed)
      : module_(module), allowed_(allowed) {}

  // Notes what the check of frame's reply needs from before it is served.
  void Before(const tcp::MbapHeader& header, std::span<const uint8_t> frame);
  // Checks the reply of size bytes (0: the server closes the connection
  // instead) to the frame last given to Before, that the module holds what
  // an answered write wrote, and that a request beyond the permissions
  // never reached it.
  void CheckReply(const tcp::MbapHeader& request,
                  std::span<const uint8_t> frame, const uint8_t* reply,
                  int size) const;

 private:
  // Whether the permissions cover the function, by the model's own table.
  bool Permitted(uint8_t functionCode) const;
  void CheckSimple(const tcp::MbapHeader& request, const uint8_t* pdu,
                   int pduBytes, const uint8_t* out, int size) const;
  void CheckRead(const tcp::MbapHeader& request, const uint8_t* pdu,
                 int pduBytes, const uint8_t* out, int size) const;
  void CheckWrite(const tcp::MbapHeader& request, const uint8_t* pdu,
                  int pduBytes, const uint8_t* out, int size) const;
  void CheckReadWrite(const tcp::MbapHeader& request, const uint8_t* pdu,
                      int pduBytes, const uint8_t* out, int size) const;
  void CheckMaskWrite(const tcp::MbapHeader& request, const uint8_t* pdu,
                      int pduBytes, const uint8_t* out, int size) const;
  void CheckIdentification(const tcp::MbapHeader& request, const uint8_t* pdu,
                           int pduBytes, const uint8_t* out, int size) const;

  const FakeModule& module_;
  const tcp::Permissions allowed_;
  uint16_t maskTargetBefore_ = 0;  // the FC 22 register before the request
  size_t callsBefore_ = 0;         // the module's calls before the request
};

}  // namespace modbus_server::fuzz

#endif  // MODBUS_SERVER_FUZZ_REPLY_MODEL_H_
