# Python's sockets on one thread: an asyncio stream pair over 127.0.0.1 and an AF_UNIX
# stream server taking a connection with accept (the C library's accept4). Prints what it
# checked, never ports.
import os
import socket

# part asyncio
import asyncio


async def echo(reader, writer):
    while line := await reader.readline():
        writer.write(line.upper())
        await writer.drain()
    writer.close()
    await writer.wait_closed()


async def streams():
    server = await asyncio.start_server(echo, "127.0.0.1", 0)
    host, port = server.sockets[0].getsockname()
    reader, writer = await asyncio.open_connection(host, port)
    for text in (b"first line\n", b"second line\n"):
        writer.write(text)
        await writer.drain()
        print("asyncio echo:", (await reader.readline()).decode().rstrip())
    writer.write_eof()
    print("asyncio end of stream:", await reader.read() == b"")
    writer.close()
    await writer.wait_closed()
    server.close()
    await server.wait_closed()


asyncio.run(streams())
# part unix
path = "/tmp/pythonLoopback.sock"
if os.path.exists(path):
    os.unlink(path)
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
    server.bind(path)
    server.listen(1)
    print("unix bound at", server.getsockname())
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.connect(path)
        connection, peer = server.accept()
        with connection:
            print("unix accepted, peer name", repr(peer), "inheritable", connection.get_inheritable())
            client.sendall(b"ping")
            print("unix received", connection.recv(16))
            connection.sendall(b"pong")
            print("unix replied", client.recv(16))
    server.settimeout(0)
    try:
        server.accept()
    except BlockingIOError as error:
        print("unix accept with none waiting:", error.errno == 11)
os.unlink(path)
