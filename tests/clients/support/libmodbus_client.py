"""libmodbus, the system's shared library, called through ctypes: the
requests that no command-line client built on it makes over TCP (mbpoll
reports the server ID over RTU only)."""

import ctypes
import ctypes.util

from support.serve_test import check


def _library():
    path = ctypes.util.find_library("modbus")
    check(path is not None, "libmodbus not found (libmodbus5 installs it)")
    lib = ctypes.CDLL(path, use_errno=True)
    lib.modbus_new_tcp.restype = ctypes.c_void_p
    lib.modbus_new_tcp.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.modbus_set_slave.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.modbus_set_response_timeout.argtypes = [
        ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32]
    lib.modbus_connect.argtypes = [ctypes.c_void_p]
    lib.modbus_close.argtypes = [ctypes.c_void_p]
    lib.modbus_free.argtypes = [ctypes.c_void_p]
    lib.modbus_strerror.restype = ctypes.c_char_p
    lib.modbus_strerror.argtypes = [ctypes.c_int]
    lib.modbus_report_slave_id.argtypes = [
        ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_uint8)]
    return lib


def report_slave_id(host, port, unit, seconds=3):
    """The bytes that modbus_report_slave_id() gives for unit: what follows
    the reply's byte count, which libmodbus reads as the server ID, the run
    indicator and additional data."""
    lib = _library()
    context = lib.modbus_new_tcp(host.encode(), port)
    check(context is not None, "modbus_new_tcp")
    try:
        lib.modbus_set_slave(context, unit)
        lib.modbus_set_response_timeout(context, seconds, 0)
        if lib.modbus_connect(context) != 0:
            check(False, "libmodbus connect: %s" % _error(lib))
        dest = (ctypes.c_uint8 * 256)()
        count = lib.modbus_report_slave_id(context, len(dest), dest)
        check(count >= 0, "modbus_report_slave_id: %s" % _error(lib))
        return bytes(dest[:count])
    finally:
        lib.modbus_close(context)
        lib.modbus_free(context)


def _error(lib):
    return lib.modbus_strerror(ctypes.get_errno()).decode()
