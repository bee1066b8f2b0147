#!/usr/bin/env python3
"""A userspace TCP proxy that delays every byte by a fixed time in each direction, and can
cut a connection after a chosen number of bytes.

The machine has no netem, so benchmarks reach a server through this to see what a real link's
round trips cost, and tests see what a dropped link leaves. Loopback only.

  delay_proxy.py --delay-ms 10 [--listen-host 127.0.0.2] [--cut-after BYTES [--cuts N]]
                 LISTEN_PORT:TARGET_PORT ...

--cut-after: the first N connections (1 by default) that carry more than BYTES in one
direction pass exactly BYTES that way, then both sides are reset, as a dropped link would
leave them; later connections pass whole. With --stall they are held open instead and
nothing more passes, as over a link that went silent.

LISTEN_PORT 0 picks a free port. Once every listener is up, one line per mapping
"LISTEN_PORT TARGET_PORT" is printed, then "ready". The targets are on --target-host
(127.0.0.1). Listening on another loopback address with the same port numbers as the target
lets an FTP client follow a passive reply through the proxy (map the passive port range too).
Ends on SIGTERM or SIGINT.
"""
import argparse
import asyncio
import signal
import socket
import struct
import sys

LOOPBACK = ("127.",)


class Cutter:
    """Shared by every connection: how many cuts are left and at how many bytes."""

    def __init__(self, after, count, stall):
        self.after = after
        self.left = count if after is not None else 0
        self.stall = stall


def reset(writer):
    # A zero linger turns the close into a reset, as a dropped link leaves it.
    sock = writer.get_extra_info("socket")
    try:
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    writer.transport.abort()


async def pipe(reader, writer, delay, cut=None, both=None):
    # Chunks leave in order, each no earlier than its arrival plus the delay.
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()
    passed = 0

    async def sender():
        nonlocal passed
        while True:
            item = await queue.get()
            if item is None:
                break
            due, data = item
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if cut is not None and cut.left > 0 and passed + len(data) > cut.after:
                cut.left -= 1
                writer.transport.set_write_buffer_limits(0)
                writer.write(data[: cut.after - passed])
                await writer.drain()
                if cut.stall:
                    await asyncio.Event().wait()  # until the proxy ends
                # A moment for the far side to read what came, as over a link that drops
                # after delivering it; a reset discards what sits unread.
                await asyncio.sleep(0.2)
                for w in both:
                    reset(w)
                return
            passed += len(data)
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


async def handle(client_reader, client_writer, target_host, target_port, delay, cut):
    try:
        server_reader, server_writer = await asyncio.open_connection(target_host, target_port)
    except OSError:
        client_writer.close()
        return
    both = (client_writer, server_writer)
    await asyncio.gather(pipe(client_reader, server_writer, delay, cut, both),
                         pipe(server_reader, client_writer, delay, cut, both))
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
    parser.add_argument("--cut-after", type=int, default=None)
    parser.add_argument("--cuts", type=int, default=1)
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("mappings", nargs="+")
    args = parser.parse_args()
    for host in (args.listen_host, args.target_host):
        if not host.startswith(LOOPBACK):
            sys.exit("delay_proxy: loopback addresses only")
    delay = args.delay_ms / 1000.0
    cut = Cutter(args.cut_after, args.cuts, args.stall)
    servers = []
    for mapping in args.mappings:
        listen_port, target_port = (int(p) for p in mapping.split(":"))
        server = await asyncio.start_server(
            lambda r, w, tp=target_port: handle(r, w, args.target_host, tp, delay, cut),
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
