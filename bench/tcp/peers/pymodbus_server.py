"""pymodbus's asynchronous TCP server on 127.0.0.1:PORT, over one block of
65,536 holding registers that every unit shares; a peer that
compare_peers measures.

Usage: pymodbus_server.py PORT
"""

import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock,
                                ModbusServerContext, ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer


def main():
    port = int(sys.argv[1])
    block = ModbusSequentialDataBlock(0, [0] * 65536)
    context = ModbusServerContext(slaves=ModbusSlaveContext(hr=block),
                                  single=True)
    # The default backlog of 20 would drop the SYNs of a crowd connecting.
    asyncio.run(StartAsyncTcpServer(context=context,
                                    address=("127.0.0.1", port),
                                    backlog=4096))


if __name__ == "__main__":
    main()
