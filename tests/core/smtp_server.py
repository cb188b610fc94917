#!/usr/bin/python3
"""A small SMTP server for the mail tests, on aiosmtpd.

    smtp_server.py FOLDER USER PASSWORD [--tls CERT KEY] [--no-login] [--stall-after-data] [--port N]

Listens on 127.0.0.1 on a free port (or on port N), offers AUTH LOGIN and PLAIN without TLS (one user with one
password is accepted), and takes mail with or without a login. With --tls it offers STARTTLS
with that certificate and offers the login only after it; with --no-login it offers no login at
all; with --stall-after-data it takes the message text and never answers it. Each MAIL command
is counted in FOLDER/mailcommands. Each message is written into FOLDER as four files with the
same number:

    N.env      "from ADDRESS", one "rcpt ADDRESS" per recipient, "auth MECHANISM LOGIN"
               when the session logged in, and "tls" when it came over STARTTLS
    N.eml      the message exactly as received (after the SMTP dot unstuffing)
    N.body     the body decoded from its transfer encoding by Python's email package
    N.subject  the Subject header decoded (RFC 2047) to UTF-8

N.env is written last, so its presence means the message is complete. Each accepted TCP
connection is counted in FOLDER/connections. Prints "PORT <number>" on standard output once it
listens, and runs until it is terminated or its standard input reaches its end (the test
process holds the other end of that pipe, so the server ends with it even when it is killed).
"""

import asyncio
import email
import email.header
import logging
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_file(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def count_in(path):
    try:
        with open(path, "rb") as counted:
            count = int(counted.read() or b"0")
    except FileNotFoundError:
        count = 0
    write_file(path, str(count + 1).encode())


class Recorder:
    def __init__(self, folder, stall=False):
        self.folder = folder
        self.messages = 0
        self.stall = stall

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        count_in(os.path.join(self.folder, "mailcommands"))
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.stall:
            # Takes the text and never answers it.
            await asyncio.sleep(3600)
        self.messages += 1
        base = os.path.join(self.folder, str(self.messages))
        raw = envelope.original_content
        write_file(base + ".eml", raw)
        message = email.message_from_bytes(raw)
        body = message.get_payload(decode=True) or b""
        write_file(base + ".body", body)
        subject = str(email.header.make_header(email.header.decode_header(message.get("Subject", ""))))
        write_file(base + ".subject", subject.encode("utf-8", "surrogateescape"))
        lines = ["from " + envelope.mail_from]
        lines += ["rcpt " + address for address in envelope.rcpt_tos]
        login = getattr(session, "tarnvik_login", None)
        if session.authenticated and login:
            lines.append("auth %s %s" % login)
        if session.ssl is not None:
            lines.append("tls")
        write_file(base + ".env", ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
        return "250 2.0.0 Message accepted"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "surrogateescape")
        secret = auth_data.password.decode("utf-8", "surrogateescape")
        if login == user and secret == password:
            session.tarnvik_login = (mechanism, login)
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    return authenticate


class CountingSMTP(SMTP):
    def __init__(self, *args, folder, **kwargs):
        super().__init__(*args, **kwargs)
        self._folder = folder

    def connection_made(self, transport):
        # STARTTLS makes a second connection_made on the same connection; count TCP connections only.
        if not getattr(self, "_tarnvik_counted", False):
            self._tarnvik_counted = True
            count_in(os.path.join(self._folder, "connections"))
        super().connection_made(transport)


async def serve(folder, user, password, tls=None, login=True, stall=False, port=0):
    loop = asyncio.get_running_loop()
    handler = Recorder(folder, stall)
    authenticator = make_authenticator(user, password)
    context = None
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(tls[0], tls[1])

    def factory():
        return CountingSMTP(
            handler,
            folder=folder,
            hostname="tarnvik-test",
            tls_context=context,
            # Without a login the AUTH line is withheld: it is offered only after TLS, never given.
            auth_require_tls=bool(tls) or not login,
            auth_required=False,
            authenticator=authenticator,
        )

    server = await loop.create_server(factory, host="127.0.0.1", port=port)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)

    def stdin_readable():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            stop.set()

    loop.add_reader(sys.stdin.fileno(), stdin_readable)
    await stop.wait()
    server.close()


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, user, password = args[:3]
    options = args[3:]
    tls = None
    login = True
    stall = False
    port = 0
    while options:
        option = options.pop(0)
        if option == "--tls" and len(options) >= 2:
            tls = (options.pop(0), options.pop(0))
        elif option == "--no-login":
            login = False
        elif option == "--stall-after-data":
            stall = True
        elif option == "--port" and options and options[0].isdigit():
            port = int(options.pop(0))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    # aiosmtpd warns about a deprecated field on every login; only errors are of interest here.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    asyncio.run(serve(folder, user, password, tls, login, stall, port))
    return 0


if __name__ == "__main__":
    sys.exit(main())
