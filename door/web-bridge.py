"""Debian's websockify as the bridge between the door's web page and the door, with
one limit of its own: at most --per-source WebSockets at once from one address, as
the door's socket unit lets a direct caller have (MaxConnectionsPerSource=), since
websockify itself dials the door for every browser from one place. A WebSocket past
the limit is closed with 1013 (try again later) before the door is dialled. Every
other argument is websockify's own.

It dials the door once the page has said its first word (its offers of type and
size), and hands that over at once, as a telnet client's first bytes come with its
connection: the door waits only half a second for a caller's first word before it
draws in its default, and a far browser's comes a round trip after the WebSocket
opened.

The count is kept in the abstract socket names that the bridge's processes (one a
connection) hold while their browser is connected, one name a place: the kernel lets
a name go when its process ends, however it ends. Their prefix is drawn afresh each
start, and under its unit the bridge has a network namespace of its own, so no other
process can take a place."""

import os
import select
import socket
import sys

from websockify import websocketproxy

kPerSourceOption = "--per-source"
kTryAgainLater = 1013
kFirstWordSeconds = 3.0  # a page speaks as soon as its socket opens; others may not


def taken_place(prefix, address, per_source):
    """A place for one more WebSocket from this address, held as long as it is open;
    None when every place is taken."""
    for place in range(per_source):
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            holder.bind(f"\0nightcisterns-ad-web/{prefix}/{address}/{place}")
            return holder
        except OSError:
            holder.close()
    return None


def limited_proxy(per_source):
    prefix = os.urandom(8).hex()

    class Handler(websocketproxy.ProxyRequestHandler):
        def new_websocket_client(self):
            address = self.client_address[0]
            place = taken_place(prefix, address, per_source)
            if place is None:
                self.log_message("%s: %d WebSockets from this address already: refused", address, per_source)
                raise self.CClose(kTryAgainLater, "As many callers from this address as the board takes")
            with place:
                self.first_words = self.first_frames()
                super().new_websocket_client()

        def first_frames(self):
            """What the page says before the door is dialled."""
            ready, _, _ = select.select([self.request], [], [], kFirstWordSeconds)
            if not ready:
                return b""
            frames, closed = self.recv_frames()
            if closed:
                raise self.CClose(closed["code"], closed["reason"])
            return b"".join(frames)

        def do_proxy(self, target):
            if self.first_words:
                target.sendall(self.first_words)
            super().do_proxy(target)

    class Proxy(websocketproxy.WebSocketProxy):
        def __init__(self, *arguments, **options):
            super().__init__(Handler, *arguments, **options)

    return Proxy


def main():
    arguments = sys.argv[1:]
    per_source = None
    if kPerSourceOption in arguments:
        at = arguments.index(kPerSourceOption)
        try:
            per_source = int(arguments[at + 1])
        except (IndexError, ValueError):
            per_source = 0
        if per_source < 1:
            sys.exit(f"{kPerSourceOption} takes a number of WebSockets, at least 1")
        del arguments[at:at + 2]
    if per_source is not None:
        # websockify_init makes its server from this name.
        websocketproxy.WebSocketProxy = limited_proxy(per_source)
    sys.argv[1:] = arguments
    sys.exit(websocketproxy.websockify_init())


if __name__ == "__main__":
    main()
