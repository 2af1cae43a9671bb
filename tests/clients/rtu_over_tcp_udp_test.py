"""pymodbus over the network listeners of `mbhost serve` beside Modbus TCP,
in one server that shares its memory between them: RTU frames over TCP
(--rtu-over-tcp 0, a TCP client with the RTU framer) and Modbus TCP frames
in UDP datagrams (--udp, the UDP client), the requests of the TCP suite on
each, and a write over one read over the other. RTU over TCP answers only
the stations of --units. UDP beyond loopback: without --allow serve does
not start (status 2, and a message that names --allow); with it, it
serves.

Usage: rtu_over_tcp_udp_test.py MBHOST MODULE
"""

import sys

from pymodbus.client import ModbusTcpClient, ModbusUdpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer

from support.modbus_raw import connect
from support.pymodbus_suite import exercise
from support.serial_raw import (read_registers_pdu, registers_reply_pdu,
                                rtu_frame)
from support.serve_test import (ServeProcess, check, mbhost_command,
                                run_to_end)


def rtu_over_tcp(server, host, port):
    client = ModbusTcpClient(host, port=port, framer=ModbusRtuFramer,
                             timeout=3)
    check(client.connect(), "RTU over TCP connects", server)
    exercise(client, "RTU over TCP", server)
    check(not client.write_register(50, 0x5050, slave=1).isError(),
          "RTU over TCP write", server)
    client.close()


def other_station(server, host, port):
    """A frame for station 3, which --units leaves out, goes unanswered:
    the reply that comes is the one to the frame after it."""
    with connect(port, host) as connection:
        connection.sendall(rtu_frame(3, read_registers_pdu(0, 1)) +
                           rtu_frame(1, read_registers_pdu(50, 1)))
        reply = rtu_frame(1, registers_reply_pdu([0x5050]))
        got = b""
        while len(got) < len(reply):
            chunk = connection.recv(64)
            check(chunk, "connection closed after %s" % got.hex(), server)
            got += chunk
        check(got == reply, "station 3 and then 1: %s" % got.hex(), server)


def udp(server, port):
    client = ModbusUdpClient("127.0.0.1", port=port, timeout=3)
    check(client.connect(), "UDP client", server)
    exercise(client, "UDP", server)
    check(client.read_holding_registers(50, 1, slave=1).registers ==
          [0x5050], "UDP read of the RTU over TCP write", server)
    client.close()


def udp_beyond_loopback_needs_allow(mbhost, module):
    status, output = run_to_end(mbhost_command(
        mbhost, "--module", module, "serve", "--udp", "0.0.0.0:0"))
    check(status == 2 and "--allow" in output,
          "--udp 0.0.0.0:0 without --allow: status %d, %s" % (status, output))


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    udp_beyond_loopback_needs_allow(mbhost, module)
    with ServeProcess(mbhost, module, "--rtu-over-tcp", "0", "--udp",
                      "0.0.0.0:0", "--allow", "127.0.0.1", "--units", "1,2",
                      port=None) as server:
        host, port = server.address_of("RTU over TCP")
        rtu_over_tcp(server, host, port)
        other_station(server, host, port)
        udp_host, udp_port = server.address_of("UDP")
        check(udp_host == "0.0.0.0", "UDP listens on " + udp_host, server)
        udp(server, udp_port)
    print("RTU over TCP and UDP test passed")


if __name__ == "__main__":
    main()
