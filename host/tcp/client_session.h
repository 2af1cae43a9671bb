// Serves the requests of one client connection, one frame at a time: every
// request frame gets its reply frame, built from the module's words
// through the gateway.

#ifndef MODBUS_SERVER_HOST_TCP_CLIENT_SESSION_H_
#define MODBUS_SERVER_HOST_TCP_CLIENT_SESSION_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "host/tcp/compound_requests.h"
#include "host/tcp/modbus_frame.h"
#include "host/tcp/modbus_request.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/permissions.h"
#include "host/tcp/serve_log.h"
#include "host/tcp/traffic_record.h"

namespace modbus_server::tcp {

// What the sessions serve beyond the module's memory, and what they
// refuse.
struct ServeRules {
  DeviceIdentity identity;
  // Every function that writes gets "illegal function": 5, 6, 15, 16, and
  // 22 and 23, whose write half comes first.
  bool readOnly = false;
  // The permissions of each role that a client certificate may name. When
  // there are any, a client may do only what its role is granted, and a
  // client without a listed role nothing at all.
  std::map<std::string, Permissions> roles;
  // Where each served request is recorded; nullptr: nowhere. Must outlive
  // the sessions.
  TrafficRecord* traffic = nullptr;

  // What a client whose certificate names role (nullopt: none) may do.
  Permissions PermissionsOf(const std::optional<std::string>& role) const;
};

class ClientSession {
 public:
  // gateway, rules and log must outlive the session. A request whose
  // function needs more than allowed gets "illegal function".
  ClientSession(ModuleGateway& gateway, const ServeRules& rules, ServeLog& log,
                std::string peer, Permissions allowed)
      : gateway_(gateway),
        rules_(rules),
        log_(log),
        peer_(std::move(peer)),
        allowed_(allowed) {}

  // Writes the reply to the request frame, header first, into reply, which
  // has room for kMaxReplyBytes, and returns its size; 0 when the
  // connection must close instead. header is the frame's parsed header.
  // REQUIRES: header.IsModbus(); frame.size() == header.FrameBytes().
  int Serve(const MbapHeader& header, std::span<const uint8_t> frame,
            uint8_t* reply);
  // The same for a request of any framing: writes the reply PDU to the
  // request pdu for unit into reply, which has room for kMaxReplyPduBytes,
  // and returns its size; 0 when there must be no reply and the client's
  // connection, where it has one, closes. REQUIRES: !pdu.empty().
  // With rules.traffic, the request and its time to answer are recorded.
  int ServePdu(uint8_t unit, std::span<const uint8_t> pdu, uint8_t* reply);

  void Log(const std::string& text) {
    log_.Line("client " + peer_ + ": " + text);
  }

 private:
  // ServePdu without the record.
  int ServeRequest(uint8_t unit, std::span<const uint8_t> pdu, uint8_t* reply);
  // Records the request pdu, answered by the reply of replyBytes bytes
  // after micros microseconds. REQUIRES: rules_.traffic != nullptr.
  void Record(uint8_t unit, std::span<const uint8_t> pdu, const uint8_t* reply,
              int replyBytes, uint32_t micros);
  int ServeRead(uint8_t unit, const RequestShape& shape, uint8_t* reply);
  int ServeWrite(uint8_t unit, std::span<const uint8_t> pdu,
                 const RequestShape& shape, uint8_t* reply);
  // The function codes beyond single reads and writes; 0 when functionCode
  // is none of them.
  int ServeCompound(uint8_t unit, std::span<const uint8_t> pdu, uint8_t* reply);
  int ServeReadWrite(uint8_t unit, std::span<const uint8_t> pdu,
                     uint8_t* reply);
  int ServeMaskWrite(uint8_t unit, std::span<const uint8_t> pdu,
                     uint8_t* reply);
  int ServeDeviceId(uint8_t unit, std::span<const uint8_t> pdu, uint8_t* reply);
  // The reply to a read that the module did not answer as asked.
  int RefuseRead(uint8_t unit, const RequestShape& shape, ReadResult result,
                 uint8_t* reply);
  // The exception reply, logged with why, when given.
  int Refuse(uint8_t unit, const RequestShape& shape, uint8_t exception,
             uint8_t* reply, const std::string& why = "");

  ModuleGateway& gateway_;
  const ServeRules& rules_;
  ServeLog& log_;
  const std::string peer_;
  const Permissions allowed_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_CLIENT_SESSION_H_
