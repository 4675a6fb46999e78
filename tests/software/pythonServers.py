# Python's servers on 127.0.0.1 with threads: a socketserver TCP echo server serving client
# threads, and http.server answering urllib.request. Prints what it checked, never ports.
import threading

# part echo
import socket
import socketserver


class Echo(socketserver.StreamRequestHandler):
    def handle(self):
        for line in self.rfile:
            self.wfile.write(line.upper())


class EchoServer(socketserver.ThreadingTCPServer):
    daemon_threads = True


with EchoServer(("127.0.0.1", 0), Echo) as server:
    threading.Thread(target=server.serve_forever, daemon=True).start()
    answers = {}

    def client(number):
        with socket.create_connection(server.server_address) as connection:
            connection.sendall(b"client %d\n" % number)
            answers[number] = connection.makefile("rb").readline().decode().rstrip()

    clients = [threading.Thread(target=client, args=(number,)) for number in range(3)]
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join()
    for number in sorted(answers):
        print("tcp echo:", answers[number])
    server.shutdown()

# part http
import http.server
import urllib.request


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("you asked for %s\n" % self.path).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *arguments):
        pass


with http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page) as server:
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/index.txt" % server.server_address[1]
    with urllib.request.urlopen(url) as response:
        print("http status", response.status, response.headers["Content-Type"])
        print("http body:", response.read().decode().rstrip())
    try:
        urllib.request.urlopen(url.replace("index.txt", "missing"), data=b"x")
    except urllib.error.HTTPError as error:
        print("http POST refused:", error.code)
    server.shutdown()
