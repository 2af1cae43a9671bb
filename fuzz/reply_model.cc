/*
 * Holds a server's reply to one Modbus TCP request against what the request, the connection's
 * permissions and the module's words say it must be. Before has to run while the request has not
 * yet touched the module: it keeps the call count and the old value of a register that FC 22 will
 * change. CheckReply runs once the reply is there, tests the header fields and the permissions,
 * then hands over by function code to a check of its own kind. Those checks read the module as it
 * stands after the request, so they confirm both what was sent back and what was written.
 */
#include "reply_model.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "host/tcp/modbus_request.h"

namespace modbus_server::fuzz {
namespace {

// High byte first, as Modbus sends its words: 0x12 0x34 gives 0x1234. The caller makes sure that
// both bytes are there.
uint16_t WordOf(const uint8_t* bytes) {
  return uint16_t(bytes[0] << 8 | bytes[1]);
}

// The functions with reply checks of their own; CheckReply sends the rest, unserved codes
// included, to CheckSimple.
bool IsCompound(uint8_t functionCode) {
  return functionCode == 0x11 || functionCode == 0x16 || functionCode == 0x17 ||
         functionCode == 0x2B;
}

}  // namespace

const tcp::DeviceIdentity& FuzzIdentity() {
  // Built on the first call and shared from then on, so the server and the checks can compare
  // against the same texts.
  static const tcp::DeviceIdentity identity{"MODBUS SERVER", "MODBUS_SERVER",
                                            std::string(300, 'x'), "1.0.0"};
  return identity;
}

// FC 22 and 23 need both permissions, so a connection that may only read is refused them. A code
// missing from the switch needs neither and counts as permitted; CheckSimple then demands the
// illegal function exception for it.
bool ReplyModel::Permitted(uint8_t functionCode) const {
  bool reads = false;
  bool writes = false;
  switch (functionCode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 0x11:
    case 0x2B: reads = true; break;
    case 5:
    case 6:
    case 15:
    case 16: writes = true; break;
    case 0x16:
    case 0x17: reads = writes = true; break;
    default: break;  // refused as not served, whatever the permissions
  }
  return (allowed_.read || !reads) && (allowed_.write || !writes);
}

void ReplyModel::Before(const tcp::MbapHeader& header,
                        std::span<const uint8_t> frame) {
  callsBefore_ = module_.Calls();
  const uint8_t* pdu = frame.data() + tcp::kMbapHeaderBytes;
  // The header's length counts the unit byte too, so length - 1 is the PDU's size. Only a 7-byte
  // FC 22 (code, address, two masks) has an address worth reading; CheckMaskWrite refuses other
  // sizes before it would use the 0.
  maskTargetBefore_ =
      pdu[0] == 0x16 && header.length - 1 == 7
          ? module_.WordAt(header.unit, kHoldingRegisterTable, WordOf(pdu + 1))
          : 0;
}

void ReplyModel::CheckReply(const tcp::MbapHeader& request,
                            std::span<const uint8_t> frame,
                            const uint8_t* reply, int size) const {
  const uint8_t* pdu = frame.data() + tcp::kMbapHeaderBytes;
  const int pduBytes = request.length - 1;
  const uint8_t fc = pdu[0];
  if (size == 0) {
    // A code with its high bit set equals its own exception code, so no exception could be told
    // from an echo; only for these may the server close instead.
    Check(fc & 0x80, "a connection closed on a request");
    return;
  }
  // Comes before any read of the reply: the header, the function code and one byte after it must
  // exist.
  Check(size >= tcp::kMbapHeaderBytes + 2 && size <= tcp::kMaxReplyBytes,
        "reply size out of bounds");
  Check(WordOf(reply) == request.transaction, "transaction id not echoed");
  Check(WordOf(reply + 2) == 0, "protocol id not 0");
  // The length field counts from the unit byte on, leaving out the six bytes before it: a 9-byte
  // exception reply carries 3.
  Check(WordOf(reply + 4) == size - 6, "length field disagrees with size");
  Check(reply[6] == request.unit, "unit not echoed");
  const uint8_t* out = reply + tcp::kMbapHeaderBytes;
  Check(out[0] == fc || out[0] == (fc | 0x80),
        "reply function code neither echo nor exception");
  // Permissions come before the request's shape: even a malformed request gets exception 1 here,
  // and the unchanged call count shows that the module was never asked.
  if (!Permitted(fc)) {
    Check(out[0] == (fc | 0x80) && out[1] == 1 &&
              size == tcp::kMbapHeaderBytes + 2,
          "a request beyond the connection's permissions not refused as an "
          "illegal function");
    Check(module_.Calls() == callsBefore_,
          "a request beyond the connection's permissions reached the module");
    return;
  }
  if (!IsCompound(fc)) {
    CheckSimple(request, pdu, pduBytes, out, size);
    return;
  }
  // Settles the exception size for all compound functions, so their own checks look only at the
  // exception code.
  Check(out[0] == fc || size == tcp::kMbapHeaderBytes + 2,
        "exception reply size");
  if (fc == 0x17) CheckReadWrite(request, pdu, pduBytes, out, size);
  if (fc == 0x16) CheckMaskWrite(request, pdu, pduBytes, out, size);
  if (fc == 0x11 || fc == 0x2B) {
    CheckIdentification(request, pdu, pduBytes, out, size);
  }
}

void ReplyModel::CheckSimple(const tcp::MbapHeader& request, const uint8_t* pdu,
                             int pduBytes, const uint8_t* out, int size) const {
  const uint8_t fc = pdu[0];
  if (out[0] == (fc | 0x80)) {
    const uint8_t exception = out[1];
    Check(size == tcp::kMbapHeaderBytes + 2, "exception reply size");
    Check(exception == 1 || exception == 2 || exception == 3 ||
              exception == 4 || exception == 0x0B,
          "exception code outside 1, 2, 3, 4, 0x0B");
    // Holds both ways: an unserved code must get exception 1, and a served one must never get it.
    Check((exception == 1) == !tcp::IsServedFunction(fc),
          "illegal function for a served code, or another for one not");
    Check((exception != 4 && exception != 0x0B) || tcp::IsReadFunction(fc),
          "a module failure on a request that does not read");
    return;
  }
  Check(tcp::IsServedFunction(fc),
        "reply function code neither echo nor exception");
  // Guards the address and the word after it, which CheckRead and CheckWrite take from the first
  // five bytes.
  Check(pduBytes >= 5, "a short PDU answered");
  if (tcp::IsReadFunction(fc)) {
    CheckRead(request, pdu, pduBytes, out, size);
  } else {
    CheckWrite(request, pdu, pduBytes, out, size);
  }
}

void ReplyModel::CheckRead(const tcp::MbapHeader& request, const uint8_t* pdu,
                           int pduBytes, const uint8_t* out, int size) const {
  const uint8_t fc = pdu[0];
  const uint16_t address = WordOf(pdu + 1);
  const int table = TableOf(fc);
  const int quantity = WordOf(pdu + 3);
  const bool bits = tcp::IsBitFunction(fc);
  // Bits are packed eight to a byte, rounded up: 10 bits take 2 bytes, 10 registers take 20.
  const int dataBytes = bits ? (quantity + 7) / 8 : 2 * quantity;
  // The sum is an int and cannot wrap: address 65535 with quantity 1 passes, with quantity 2 it
  // gives 65537 and fails.
  Check(pduBytes == 5 && quantity >= 1 && quantity <= (bits ? 2000 : 125) &&
            address + quantity <= 65536,
        "a read answered that should be refused");
  Check(out[1] == dataBytes && size == tcp::kMbapHeaderBytes + 2 + dataBytes,
        "read reply byte count");
  for (int i = 0; i < quantity; ++i) {
    const uint16_t word = module_.WordAt(request.unit, table, address + i);
    if (bits) {
      // The lowest bit comes first: item 10 is bit 2 of out[3]. Any word but 0 counts as a set
      // bit.
      Check((out[2 + i / 8] >> (i % 8) & 1) == (word != 0), "bit read");
    } else {
      Check(WordOf(out + 2 + 2 * i) == word, "register read");
    }
  }
  if (bits && quantity % 8 != 0) {
    // With 10 bits, the last byte is out[3] and its upper six bits must be 0.
    Check(out[1 + dataBytes] >> (quantity % 8) == 0, "padding bits not 0");
  }
}

void ReplyModel::CheckWrite(const tcp::MbapHeader& request, const uint8_t* pdu,
                            int pduBytes, const uint8_t* out, int size) const {
  const uint8_t fc = pdu[0];
  const uint16_t address = WordOf(pdu + 1);
  const int table = TableOf(fc);
  // One rule for all four writes: function code, address, and the value or quantity come back
  // unchanged.
  Check(size == tcp::kMbapHeaderBytes + 5 && std::memcmp(out, pdu, 5) == 0,
        "write reply is not the request's first five PDU bytes");
  Check(fc == 15 || fc == 16 || pduBytes == 5, "a long single write answered");
  switch (fc) {
    case 5:
      Check(module_.WordAt(request.unit, table, address) ==
                (WordOf(pdu + 3) == 0xFF00 ? 1 : 0),
            "single coil written");
      break;
    case 6:
      Check(module_.WordAt(request.unit, table, address) == WordOf(pdu + 3),
            "single register written");
      break;
    default: {
      const int quantity = WordOf(pdu + 3);
      const bool bits = fc == 15;
      // Six bytes precede the data, the last of them the byte count: 3 registers give a count of 6
      // and a PDU of 12 bytes.
      Check(pduBytes == 6 + pdu[5] &&
                pdu[5] == (bits ? (quantity + 7) / 8 : 2 * quantity) &&
                address + quantity <= 65536,
            "a multiple write answered that should be refused");
      for (int i = 0; i < quantity; ++i) {
        const uint16_t expected = bits ? uint16_t(pdu[6 + i / 8] >> (i % 8) & 1)
                                       : WordOf(pdu + 6 + 2 * i);
        Check(module_.WordAt(request.unit, table, address + i) == expected,
              "multiple write");
      }
    }
  }
}

// The write happens before the read, also when the read gets no words.
void ReplyModel::CheckReadWrite(const tcp::MbapHeader& request,
                                const uint8_t* pdu, int pduBytes,
                                const uint8_t* out, int size) const {
  // A PDU too short for its ten fixed bytes leaves zeros here, so nothing is read past it and
  // shapeOk is false.
  const int readAddress = pduBytes >= 10 ? WordOf(pdu + 1) : 0;
  const int readQuantity = pduBytes >= 10 ? WordOf(pdu + 3) : 0;
  const int writeAddress = pduBytes >= 10 ? WordOf(pdu + 5) : 0;
  const int writeQuantity = pduBytes >= 10 ? WordOf(pdu + 7) : 0;
  const bool shapeOk = pduBytes >= 10 && readQuantity >= 1 &&
                       readQuantity <= 125 && writeQuantity >= 1 &&
                       writeQuantity <= 121 && pdu[9] == 2 * writeQuantity &&
                       pduBytes == 10 + 2 * writeQuantity;
  const bool inSpace = readAddress + readQuantity <= 65536 &&
                       writeAddress + writeQuantity <= 65536;
  const bool exception = out[0] == (0x17 | 0x80);
  if (!shapeOk || !inSpace) {
    // A bad shape outranks a bad address: a request with both faults must get 3, not 2.
    Check(exception && out[1] == (!shapeOk ? 3 : 2),
          "FC 23 not refused as it should");
    return;
  }
  // Stands ahead of the exception test because the written words must be there even when the read
  // failed.
  for (int i = 0; i < writeQuantity; ++i) {
    Check(module_.WordAt(request.unit, kHoldingRegisterTable,
                         writeAddress + i) == WordOf(pdu + 10 + 2 * i),
          "FC 23 write");
  }
  if (exception) {
    Check(out[1] == 4 || out[1] == 0x0B, "FC 23 read refused as no read");
    return;
  }
  Check(out[1] == 2 * readQuantity &&
            size == tcp::kMbapHeaderBytes + 2 + 2 * readQuantity,
        "FC 23 reply byte count");
  // Where the ranges overlap, the reply must carry the new words: after a write to register 11, a
  // read of 10 to 12 returns that word second.
  for (int i = 0; i < readQuantity; ++i) {
    Check(WordOf(out + 2 + 2 * i) == module_.WordAt(request.unit,
                                                    kHoldingRegisterTable,
                                                    readAddress + i),
          "FC 23 read after the write");
  }
}

void ReplyModel::CheckMaskWrite(const tcp::MbapHeader& request,
                                const uint8_t* pdu, int pduBytes,
                                const uint8_t* out, int size) const {
  const bool exception = out[0] == (0x16 | 0x80);
  if (pduBytes != 7) {
    Check(exception && out[1] == 3, "FC 22 not refused as it should");
    return;
  }
  const uint16_t now =
      module_.WordAt(request.unit, kHoldingRegisterTable, WordOf(pdu + 1));
  // A failed read must leave the register as Before found it.
  if (exception) {
    Check((out[1] == 4 || out[1] == 0x0B) && now == maskTargetBefore_,
          "FC 22 refused, yet written, or for no read");
    return;
  }
  const uint16_t andMask = WordOf(pdu + 3);
  const uint16_t orMask = WordOf(pdu + 5);
  // Bits set in andMask keep their old value, the others come from orMask: 0x00FF with masks
  // 0x0F0F and 0x3333 gives 0x000F | 0x3030 = 0x303F.
  Check(now == uint16_t((maskTargetBefore_ & andMask) | (orMask & ~andMask)),
        "FC 22 value");
  Check(size == tcp::kMbapHeaderBytes + 7 && std::memcmp(out, pdu, 7) == 0,
        "FC 22 reply is not the request");
}

// FC 17 and 43: the device's own texts, as FuzzIdentity gives them; FC 17
// with the unit as its server ID and the run indicator ON before the name
// and after it.
void ReplyModel::CheckIdentification(const tcp::MbapHeader& request,
                                     const uint8_t* pdu, int pduBytes,
                                     const uint8_t* out, int size) const {
  const tcp::DeviceIdentity& identity = FuzzIdentity();
  if (pdu[0] == 0x11) {
    if (pduBytes != 1) {
      Check(out[0] == 0x91 && out[1] == 3, "FC 17 with data not refused");
      return;
    }
    // The count of 16 covers the unit, the indicator, 13 characters of name and the indicator
    // again; the function code and the count itself make it 18.
    Check(out[1] == 16 && size == tcp::kMbapHeaderBytes + 18 &&
              out[2] == request.unit && out[3] == 0xFF &&
              std::memcmp(out + 4, identity.serverId.data(), 13) == 0 &&
              out[17] == 0xFF,
          "FC 17 reply");
    return;
  }
  // A PDU of the wrong length gets code 0, which the range test below turns into exception 3.
  const int code = pduBytes == 4 ? pdu[2] : 0;
  const bool exception = out[0] == 0xAB;
  if (pduBytes < 2 || pdu[1] != 0x0E) {
    Check(exception && out[1] == 1, "FC 43 of another MEI type served");
    return;
  }
  // Code 4 asks for one object, so an id above 2 is an address fault, exception 2. Codes outside 1
  // to 4 get 3.
  if (code < 1 || code > 4 || (code == 4 && pdu[3] > 2)) {
    Check(exception && out[1] == (code == 4 ? 2 : 3),
          "FC 43/14 not refused as it should");
    return;
  }
  // Codes 1 to 3 list objects from the given id to 2, starting over at 0 when the id is too high:
  // id 1 gives objects 1 and 2, id 7 gives all three.
  const int first = pdu[3] > 2 ? 0 : pdu[3];
  const int count = code == 4 ? 1 : 3 - first;
  Check(!exception && out[1] == 0x0E && out[2] == code && out[3] == 0x81 &&
            out[4] == 0 && out[5] == 0 && out[6] == count,
        "FC 43/14 reply header");
  int at = 7;
  for (int id = first; id < first + count; ++id) {
    const std::string& text = id == 0   ? identity.vendorName
                              : id == 1 ? identity.productCode
                                        : identity.revision;
    // Longer texts must arrive cut: one of 300 characters comes as 64 and moves at on by 66, with
    // its id and length bytes.
    const size_t length = std::min<size_t>(text.size(), 64);
    Check(out[at] == id && out[at + 1] == length &&
              std::memcmp(out + at + 2, text.data(), length) == 0,
          "FC 43/14 object");
    at += 2 + int(length);
  }
  // at now stands just past the last object, so any trailing byte fails.
  Check(size == tcp::kMbapHeaderBytes + at, "FC 43/14 reply size");
}

}  // namespace modbus_server::fuzz
