"""Serves one page at every path on 127.0.0.1, for tools/run windows."""
import http.server
import sys

port, page_file = int(sys.argv[1]), sys.argv[2]
page = open(page_file, 'rb').read()


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(('127.0.0.1', port), Page).serve_forever()
