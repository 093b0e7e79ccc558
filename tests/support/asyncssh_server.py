#!/usr/bin/python3
"""An SSH server with SFTP built on asyncssh, for the tests.

It behaves as servers other than OpenSSH's do: it sends an SSH_MSG_IGNORE
before every packet, and it rekeys by volume, sending one more packet after
its KEXINIT. Options make it misbehave on purpose for single tests. It serves
the local file system (paths as given). Prints "PORT <n>" once it listens,
and "STALLED <path>" whenever it leaves a request unanswered.
"""

import argparse
import asyncio
import os
import stat
import sys
import warnings

warnings.filterwarnings('ignore')

import asyncssh  # noqa: E402
import asyncssh.packet  # noqa: E402
import asyncssh.sftp  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument('--host-key', required=True, help='created when missing')
    p.add_argument('--authorized-keys', required=True)
    p.add_argument('--rekey-bytes', type=int, default=0, help='0: the library default')
    p.add_argument('--stall', default='',
                   help='requests about a path containing this text are never answered')
    p.add_argument('--stall-times', type=int, default=0,
                   help='only the first this many requests that --stall matches go unanswered '
                        '(the reads of a file opened by one of them too); 0: all of them')
    p.add_argument('--answer-around-stalls', action='store_true',
                   help='each request is handled on its own, so that the others of a channel '
                        'are answered while one is left unanswered (by default the channel '
                        'answers nothing more after it)')
    p.add_argument('--endless-listing', default='',
                   help='a folder whose path contains this text lists new names for ever')
    p.add_argument('--close-channel', default='',
                   help='a STAT of a path containing this text ends the SFTP channel')
    p.add_argument('--one-sftp-channel', action='store_true',
                   help='SFTP channels after the first end at once')
    p.add_argument('--deny-create', default='',
                   help='no new file may be made in a folder whose path contains this text '
                        '(existing files there may be written)')
    p.add_argument('--fail-writes', default='',
                   help='every WRITE to a file whose name contains this text fails')
    p.add_argument('--refuse-setstat', default='',
                   help='no mode may be set on a file whose name contains this text')
    p.add_argument('--refuse-set-times', action='store_true',
                   help='no access or modification time may be set (SETSTAT of times is refused)')
    p.add_argument('--fail-listing', default='',
                   help='a folder whose name contains this text cannot be listed')
    p.add_argument('--odd-entries', action='store_true',
                   help='listings add folder entries named "" and "a/b"')
    p.add_argument('--withhold-renames', default='',
                   help='a plain RENAME of a path containing this text is done, but never answered')
    p.add_argument('--rename-replaces', action='store_true',
                   help='a plain RENAME replaces an existing target (as servers that map it '
                        'onto POSIX rename do)')
    p.add_argument('--refuse-posix-rename', action='store_true',
                   help='posix-rename@openssh.com is announced but refused as unsupported')
    p.add_argument('--bare-listings', action='store_true',
                   help='listing entries carry no permissions in their attributes, '
                        'only in their "ls -l" style long names')
    return p.parse_args()


ARGS = parse_args()


STALLED = set()
FAILING = set()
CHANNELS = [0]


STALLS_LEFT = [ARGS.stall_times]


def stalls(path):
    if not ARGS.stall or ARGS.stall.encode() not in path:
        return False
    if ARGS.stall_times > 0:
        if STALLS_LEFT[0] <= 0:
            return False
        STALLS_LEFT[0] -= 1
    # Tells the test that a request now goes unanswered.
    print('STALLED %s' % path.decode('utf-8', 'replace'), flush=True)
    return True


class EndlessNames:
    """The entries of a folder that never ends, as the server's READDIR
    takes them: it slices a batch off the front and deletes it."""

    def __init__(self):
        self._next = 0

    def __bool__(self):
        return True

    def _name(self, i):
        name = b'entry-%09d' % i
        return asyncssh.SFTPName(name, b'-rw-r--r-- 1 owner group 0 Jan  1 00:00 ' + name,
                                 asyncssh.SFTPAttrs(permissions=0o100644, size=0))

    def __getitem__(self, which):
        return [self._name(self._next + i) for i in range(which.stop)]

    def __delitem__(self, which):
        self._next += which.stop


def serve_endless_listings():
    """OPENDIR of a folder that --endless-listing names gives a handle whose
    READDIRs never reach the end."""
    handler = asyncssh.sftp.SFTPServerHandler
    handlers = dict(handler._packet_handlers)
    opendir = handlers[asyncssh.sftp.FXP_OPENDIR]

    async def endless_opendir(self, packet):
        path = packet.get_string()
        if ARGS.endless_listing.encode() not in path:
            # The path was taken from the packet: the usual handler reads it
            # from a packet of its own.
            return await opendir(self, asyncssh.packet.SSHPacket(asyncssh.packet.String(path)))
        handle = self._get_next_handle()
        self._dir_handles[handle] = EndlessNames()
        return handle

    handlers[asyncssh.sftp.FXP_OPENDIR] = endless_opendir
    handler._packet_handlers = handlers


class Sftp(asyncssh.SFTPServer):
    def __init__(self, chan):
        super().__init__(chan)
        self._channel = chan
        CHANNELS[0] += 1
        if ARGS.one_sftp_channel and CHANNELS[0] > 1:
            chan.close()

    def open(self, path, pflags, attrs):
        if (ARGS.deny_create and ARGS.deny_create.encode() in os.path.dirname(path)
                and pflags & asyncssh.FXF_CREAT and not os.path.exists(path)):
            raise asyncssh.SFTPError(asyncssh.FX_PERMISSION_DENIED, 'Permission denied')
        handle = super().open(path, pflags, attrs)
        if stalls(path):
            STALLED.add(id(handle))
        if ARGS.fail_writes and ARGS.fail_writes.encode() in os.path.basename(path):
            FAILING.add(id(handle))
        return handle

    def write(self, file_obj, offset, data):
        if id(file_obj) in FAILING:
            raise asyncssh.SFTPError(asyncssh.FX_FAILURE, 'Failure')
        return super().write(file_obj, offset, data)

    def close(self, file_obj):
        STALLED.discard(id(file_obj))
        FAILING.discard(id(file_obj))
        return super().close(file_obj)

    async def read(self, file_obj, offset, size):
        if id(file_obj) in STALLED:
            await asyncio.Future()
        return super().read(file_obj, offset, size)

    def setstat(self, path, attrs):
        if ARGS.refuse_setstat and ARGS.refuse_setstat.encode() in os.path.basename(path):
            raise asyncssh.SFTPError(asyncssh.FX_PERMISSION_DENIED, 'Permission denied')
        if ARGS.refuse_set_times and (attrs.atime is not None or attrs.mtime is not None):
            raise asyncssh.SFTPError(asyncssh.FX_OP_UNSUPPORTED, 'Times cannot be set here')
        return super().setstat(path, attrs)

    def rename(self, oldpath, newpath):
        if ARGS.rename_replaces:
            os.replace(oldpath, newpath)
        else:
            super().rename(oldpath, newpath)
        if ARGS.withhold_renames and ARGS.withhold_renames.encode() in oldpath:
            print('STALLED %s' % oldpath.decode('utf-8', 'replace'), flush=True)
            return asyncio.Future()
        return None

    def posix_rename(self, oldpath, newpath):
        if ARGS.refuse_posix_rename:
            raise asyncssh.SFTPError(asyncssh.FX_OP_UNSUPPORTED, 'Operation unsupported')
        return super().posix_rename(oldpath, newpath)

    async def stat(self, path):
        if stalls(path):
            await asyncio.Future()
        if ARGS.close_channel and ARGS.close_channel.encode() in path:
            self._channel.close()
            await asyncio.Future()
        return super().stat(path)

    async def lstat(self, path):
        if stalls(path):
            await asyncio.Future()
        return super().lstat(path)

    async def listdir(self, path):
        if stalls(path):
            await asyncio.Future()
        if ARGS.fail_listing and ARGS.fail_listing.encode() in os.path.basename(path):
            raise asyncssh.SFTPError(asyncssh.FX_PERMISSION_DENIED, 'Permission denied')
        names = list(super().listdir(path))
        if ARGS.bare_listings:
            bare = []
            for name in names:
                st = os.lstat(os.path.join(path, name))
                longname = b'%s 1 owner group %d Jan  1 00:00 %s' % (
                    stat.filemode(st.st_mode).encode(), st.st_size, name)
                bare.append(asyncssh.SFTPName(name, longname, asyncssh.SFTPAttrs(
                    size=st.st_size, atime=int(st.st_atime), mtime=int(st.st_mtime))))
            names = bare
        if ARGS.odd_entries:
            folder = asyncssh.SFTPAttrs(permissions=0o40755, size=0)
            names.append(asyncssh.SFTPName(b'', b'', folder))
            names.append(asyncssh.SFTPName(b'a/b', b'', folder))
        return names


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return True


def handle_requests_apart():
    """Requests are handled each in a task of its own rather than one after
    the other. Those that wait for nothing still end in the order they came."""
    handler = asyncssh.sftp.SFTPServerHandler
    process = handler._process_packet

    async def on_its_own(self, pkttype, pktid, packet):
        asyncio.ensure_future(process(self, pkttype, pktid, packet))

    handler._process_packet = on_its_own


async def serve():
    if ARGS.endless_listing:
        serve_endless_listings()
    if ARGS.answer_around_stalls:
        handle_requests_apart()
    if not os.path.exists(ARGS.host_key):
        asyncssh.generate_private_key('ssh-ed25519').write_private_key(ARGS.host_key)
    options = {}
    if ARGS.rekey_bytes > 0:
        options['rekey_bytes'] = ARGS.rekey_bytes
    acceptor = await asyncssh.create_server(
        Server, '127.0.0.1', 0, server_host_keys=[ARGS.host_key],
        authorized_client_keys=ARGS.authorized_keys, sftp_factory=Sftp,
        allow_scp=False, **options)
    port = acceptor.sockets[0].getsockname()[1]
    print('PORT %d' % port, flush=True)
    # Ends when the test closes our standard input (or dies).
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    acceptor.close()


asyncio.run(serve())
