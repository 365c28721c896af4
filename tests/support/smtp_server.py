#!/usr/bin/python3
"""A local SMTP server for tests: STARTTLS on a self-signed certificate, AUTH PLAIN/LOGIN against
one user, every message stored as N.eml (the bytes received) and N.json (the envelope) in a folder.
Prints "port N" once it listens, then serves until it is killed."""
import argparse
import asyncio
import json
import os
import socket
import ssl
import subprocess
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--port", type=int, default=0)
args = parser.parse_args()
os.makedirs(args.dir, exist_ok=True)

cert = os.path.join(args.dir, "cert.pem")
key = os.path.join(args.dir, "key.pem")
if not os.path.exists(cert):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)


class Store:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Store.count += 1
        base = os.path.join(args.dir, str(Store.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "auth": session.authenticated}, f)
        return "250 OK stored"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode().lower() == args.user.lower()
          and auth_data.password.decode() == args.password)
    return AuthResult(success=ok, handled=False)


port = args.port
if port == 0:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]

controller = Controller(Store(), hostname="127.0.0.1", port=port, tls_context=context,
                        require_starttls=True, auth_required=True, auth_require_tls=True,
                        authenticator=authenticate, decode_data=False)
controller.start()
print(f"port {port}", flush=True)
try:
    asyncio.new_event_loop().run_forever()
finally:
    controller.stop()
