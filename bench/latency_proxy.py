"""A TCP relay on 127.0.0.1 that holds every piece of data for DELAY_MS before passing it on, in
each direction, so that loopback behaves like a link with that one-way latency.

    python3 latency_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS

Each direction keeps its order: a piece leaves DELAY_MS after it arrived, never before the one
ahead of it. Bandwidth is not limited; only the waiting that a real link adds to every round
trip (connection set-up, request, first byte) is what the benchmark is after.
"""
import asyncio
import sys


async def pipe(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def sender():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except OSError:
            pass

    task = asyncio.create_task(sender())
    try:
        while True:
            data = await reader.read(262144)
            await queue.put((loop.time() + delay, data or None))
            if not data:
                break
    except OSError:
        await queue.put((loop.time(), None))
    try:
        await task
    except OSError:
        pass


async def main(listen_port, target_port, delay):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        # The connection itself costs one round trip on a real link.
        await asyncio.sleep(2 * delay)
        await asyncio.gather(pipe(client_reader, server_writer, delay),
                             pipe(server_reader, client_writer, delay),
                             return_exceptions=True)
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write("usage: latency_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS\n")
        sys.exit(2)
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0))
