#!/usr/bin/python3
# pymodbus's server with the tables the Modbus example has (units 1 and 2; coils, discrete
# inputs, holding and input registers of 100 entries at addresses 0..99), on a port the kernel
# chooses; prints "PORT n" once it listens.
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer


def unit():
    block = lambda: ModbusSequentialDataBlock(0, [0] * 100)
    return ModbusSlaveContext(di=block(), co=block(), hr=block(), ir=block(), zero_mode=True)


async def main():
    context = ModbusServerContext(slaves={1: unit(), 2: unit()}, single=False)
    server = ModbusTcpServer(context, address=("127.0.0.1", 0))
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("PORT", server.server.sockets[0].getsockname()[1], flush=True)
    await task


asyncio.run(main())
