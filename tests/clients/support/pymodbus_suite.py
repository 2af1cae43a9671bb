"""The requests that the pymodbus scripts make of `mbhost serve` over
whatever carries them (Modbus TCP, a serial line in RTU or ASCII, RTU over
TCP, UDP): holding registers and coils on units 1 and 2, a refused read,
and function codes the module does not serve, each followed by a normal
request, which must still be served."""

from pymodbus.diag_message import ReturnQueryDataRequest
from pymodbus.other_message import (GetCommEventCounterRequest,
                                     ReadExceptionStatusRequest)
from pymodbus.pdu import ExceptionResponse

from support.serve_test import check

GATEWAY_TARGET_FAILED = 0x0B
ILLEGAL_FUNCTION = 0x01
ILLEGAL_DATA_ADDRESS = 0x02


def exception_code(response):
    check(isinstance(response, ExceptionResponse),
          "expected an exception, got %r" % (response,))
    return response.exception_code


def exercise(client, what="", server=None):
    """Runs the requests with client, which is connected; what names the
    way they go in a failure, which shows server's log when given."""
    def expect(condition, request):
        check(condition, "%s%s" % (what + ": " if what else "", request),
              server)

    expect(not client.write_registers(0, [100, 200, 300], slave=1).isError(),
           "write registers on unit 1")
    expect(not client.write_register(1, 0xFFFF, slave=2).isError(),
           "write register on unit 2")
    expect(not client.write_coils(10, [True, False, True], slave=2).isError(),
           "write coils on unit 2")
    expect(not client.write_coil(13, True, slave=2).isError(), "write coil")

    expect(client.read_holding_registers(0, 3, slave=1).registers ==
           [100, 200, 300], "registers of unit 1")
    expect(client.read_holding_registers(0, 2, slave=2).registers ==
           [0, 0xFFFF], "registers of unit 2")
    expect(client.read_coils(10, 5, slave=2).bits[:5] ==
           [True, False, True, True, False], "coils of unit 2")

    # Unit 1 has no coils.
    expect(exception_code(client.read_coils(0, 1, slave=1)) ==
           GATEWAY_TARGET_FAILED, "coils of unit 1")
    # Unserved function codes, with data or without; each is followed by a
    # request that must be served.
    for request in (ReadExceptionStatusRequest(unit=1),
                    ReturnQueryDataRequest(0xA537, unit=1),
                    GetCommEventCounterRequest(unit=1)):
        expect(exception_code(client.execute(request)) == ILLEGAL_FUNCTION,
               "function %d" % request.function_code)
        expect(client.read_holding_registers(2, 1, slave=1).registers ==
               [300], "register after function %d" % request.function_code)
