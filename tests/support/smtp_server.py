#!/usr/bin/python3
"""A local SMTP server for tests: STARTTLS on a self-signed certificate, AUTH PLAIN/LOGIN against
one user, every message stored as N.eml (the bytes received) and N.json (the envelope) in a folder.
Prints "port N" once it listens, then serves until it is killed.

With --stall-at STAGE the server goes silent at that point of every exchange, as a server that
stops answering: "ehlo" (the first EHLO, right after the greeting), "starttls", "ehlo-again" (the
EHLO on the secured connection), "auth", "mail", "rcpt", "data" (the DATA command), "body" (it
answers DATA and then reads none of the message), "sent" (the end of the message) or "quit" (the
QUIT after the message). It appends "stalled STAGE" to the file "events" in the folder, "quit
STAGE" when a QUIT arrives while it is silent, then "client left STAGE" when the client closes the
connection first, or "gave up STAGE" when --give-up seconds pass first and it closes the connection
itself. With --refuse-at STAGE ("mail", "rcpt" or "sent") it answers that point with a temporary
refusal, 451."""
import argparse
import asyncio
import json
import os
import socket
import ssl
import subprocess
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--stall-at", default="")
parser.add_argument("--give-up", type=float, default=60.0)
parser.add_argument("--refuse-at", default="")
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


def note(line):
    with open(os.path.join(args.dir, "events"), "a") as f:
        f.write(line + "\n")


async def note_quit(stage, server):
    """Reads what the client sends while the server is silent, noting a QUIT."""
    while True:
        line = await server._reader.readline()
        if not line:
            return
        if line.strip().upper() == b"QUIT":
            note("quit " + stage)


async def stall_if(stage, server, read=True):
    """Holds the exchange at `stage` until the client leaves or the server gives up; unless `read`
    is false, what the client sends meanwhile is read."""
    if stage != args.stall_at:
        return
    note("stalled " + stage)
    reader = asyncio.ensure_future(note_quit(stage, server)) if read else None
    try:
        await asyncio.sleep(args.give_up)
    except asyncio.CancelledError:
        note("client left " + stage)
        raise
    finally:
        if reader:
            reader.cancel()
    note("gave up " + stage)
    server.transport.close()
    await asyncio.sleep(3600)


def refused(stage):
    return "451 4.3.0 Try again later" if stage == args.refuse_at else None


class StallingSMTP(SMTP):
    ehlo_count = 0

    async def smtp_EHLO(self, arg):
        self.ehlo_count += 1
        await stall_if("ehlo" if self.ehlo_count == 1 else "ehlo-again", self)
        return await super().smtp_EHLO(arg)

    async def smtp_STARTTLS(self, arg):
        await stall_if("starttls", self)
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        await stall_if("auth", self)
        return await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        await stall_if("mail", self)
        if refused("mail"):
            return await self.push(refused("mail"))
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        await stall_if("rcpt", self)
        if refused("rcpt"):
            return await self.push(refused("rcpt"))
        return await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        await stall_if("data", self)
        if args.stall_at == "body":
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await stall_if("body", self, read=False)
        return await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        await stall_if("quit", self, read=False)
        return await super().smtp_QUIT(arg)


class StallingController(Controller):
    def factory(self):
        return StallingSMTP(self.handler, **self.SMTP_kwargs)


class Store:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        await stall_if("sent", server)
        if refused("sent"):
            return refused("sent")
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

controller = StallingController(Store(), hostname="127.0.0.1", port=port, tls_context=context,
                        require_starttls=True, auth_required=True, auth_require_tls=True,
                        authenticator=authenticate, decode_data=False)
controller.start()
print(f"port {port}", flush=True)
try:
    asyncio.new_event_loop().run_forever()
finally:
    controller.stop()
