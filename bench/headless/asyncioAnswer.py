#!/usr/bin/env python3
"""The floor the answer latency is compared with: a plain asyncio server that answers every
"Q?" with "OK\r\n". Prints its port, then serves until killed."""
import asyncio


async def serve(reader, writer):
    sock = writer.get_extra_info("socket")
    sock.setsockopt(6, 1, 1)  # TCP_NODELAY
    pending = b""
    while True:
        data = await reader.read(65536)
        if not data:
            break
        pending += data
        count = pending.count(b"Q?")
        if count:
            pending = pending[pending.rfind(b"Q?") + 2:]
            writer.write(b"OK\r\n" * count)
    writer.close()


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
