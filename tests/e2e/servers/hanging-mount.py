"""A folder that never answers: mounts a FUSE file system on the folder given and reads none of its
requests, so whoever touches the folder blocks, as with a network share that has gone to sleep.
Prints "mounted" once the folder hangs. On SIGTERM or SIGINT it closes the connection, which makes
every blocked look fail at once, and unmounts the folder. Needs /dev/fuse and root."""
import ctypes
import os
import signal
import sys

MS_NOSUID, MS_NODEV, MNT_DETACH = 2, 4, 2

folder = os.fsencode(sys.argv[1])
libc = ctypes.CDLL(None, use_errno=True)
try:
    fd = os.open('/dev/fuse', os.O_RDWR | os.O_CLOEXEC)
except OSError as error:
    print(f'not mounted: {error}', flush=True)
    sys.exit(1)
options = f'fd={fd},rootmode=40000,user_id=0,group_id=0'.encode()
if libc.mount(b'moxel-hang', folder, b'fuse.moxel-hang', MS_NOSUID | MS_NODEV, options) != 0:
    print(f'not mounted: {os.strerror(ctypes.get_errno())}', flush=True)
    sys.exit(1)


def end(*_):
    os.close(fd)
    libc.umount2(folder, MNT_DETACH)
    sys.exit(0)


signal.signal(signal.SIGTERM, end)
signal.signal(signal.SIGINT, end)
print('mounted', flush=True)
while True:
    signal.pause()
