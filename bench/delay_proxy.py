#!/usr/bin/env python3
"""A userspace TCP proxy that delays every byte by a fixed time in each direction.

The machine has no netem, so benchmarks reach a server through this to see what a real link's
round trips cost. Loopback only.

  delay_proxy.py --delay-ms 10 [--listen-host 127.0.0.2] LISTEN_PORT:TARGET_PORT ...

LISTEN_PORT 0 picks a free port. Once every listener is up, one line per mapping
"LISTEN_PORT TARGET_PORT" is printed, then "ready". The targets are on --target-host
(127.0.0.1). Listening on another loopback address with the same port numbers as the target
lets an FTP client follow a passive reply through the proxy (map the passive port range too).
Ends on SIGTERM or SIGINT.
"""
import argparse
import asyncio
import signal
import sys

LOOPBACK = ("127.",)


async def pipe(reader, writer, delay):
    # Chunks leave in order, each no earlier than its arrival plus the delay.
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def sender():
        while True:
            item = await queue.get()
            if item is None:
                break
            due, data = item
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    task = asyncio.ensure_future(sender())
    try:
        while True:
            data = await reader.read(262144)
            if not data:
                break
            await queue.put((loop.time() + delay, data))
            # Keep memory bounded when the far side is slower than the near one.
            while queue.qsize() > 256:
                await asyncio.sleep(delay / 4 or 0.001)
    except (ConnectionError, OSError):
        pass
    await queue.put(None)
    try:
        await task
    except (ConnectionError, OSError):
        pass


async def handle(client_reader, client_writer, target_host, target_port, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(target_host, target_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, delay), pipe(server_reader, client_writer, delay))
    for w in (client_writer, server_writer):
        try:
            w.close()
        except OSError:
            pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay-ms", type=float, default=10.0)
    parser.add_argument("--listen-host", default="127.0.0.1")
    parser.add_argument("--target-host", default="127.0.0.1")
    parser.add_argument("mappings", nargs="+")
    args = parser.parse_args()
    for host in (args.listen_host, args.target_host):
        if not host.startswith(LOOPBACK):
            sys.exit("delay_proxy: loopback addresses only")
    delay = args.delay_ms / 1000.0
    servers = []
    for mapping in args.mappings:
        listen_port, target_port = (int(p) for p in mapping.split(":"))
        server = await asyncio.start_server(
            lambda r, w, tp=target_port: handle(r, w, args.target_host, tp, delay),
            args.listen_host, listen_port)
        servers.append(server)
        print(server.sockets[0].getsockname()[1], target_port, flush=True)
    print("ready", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    for server in servers:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
