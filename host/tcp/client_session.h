// Serves the requests of one client connection, one frame at a time: every
// request frame gets its reply frame, built from the module's words
// through the gateway.

#ifndef MODBUS_SERVER_HOST_TCP_CLIENT_SESSION_H_
#define MODBUS_SERVER_HOST_TCP_CLIENT_SESSION_H_

#include <cstdint>
#include <span>
#include <string>

#include "host/tcp/modbus_frame.h"
#include "host/tcp/modbus_request.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"

namespace modbus_server::tcp {

class ClientSession {
 public:
  // gateway and log must outlive the session.
  ClientSession(ModuleGateway& gateway, ServeLog& log, std::string peer)
      : gateway_(gateway), log_(log), peer_(std::move(peer)) {}

  // Writes the reply to the request frame, header first, into reply, which
  // has room for kMaxReplyBytes, and returns its size; 0 when the
  // connection must close instead. header is the frame's parsed header.
  // REQUIRES: header.IsModbus(); frame.size() == header.FrameBytes().
  int Serve(const MbapHeader& header, std::span<const uint8_t> frame,
            uint8_t* reply);

  void Log(const std::string& text) {
    log_.Line("client " + peer_ + ": " + text);
  }

 private:
  int ServeRead(const MbapHeader& header, const RequestShape& shape,
                uint8_t* reply);
  int ServeWrite(const MbapHeader& header, std::span<const uint8_t> pdu,
                 const RequestShape& shape, uint8_t* reply);
  int Refuse(const MbapHeader& header, const RequestShape& shape,
             uint8_t exception, uint8_t* reply);

  ModuleGateway& gateway_;
  ServeLog& log_;
  const std::string peer_;
  uint16_t words_[kMaxRequestItems] = {};
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_CLIENT_SESSION_H_
