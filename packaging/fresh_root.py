"""A PC of its own on this machine, for the package and fleet tests (root
only): a root file system made of this machine's root with a private upper
layer (overlayfs, so that a package installs without the network and
nothing reaches the machine's own files), its own /dev, /proc, /run and
/tmp, its own host name (a UTS namespace) and machine id, and a process
namespace whose first process is the PC's: ending it switches the PC off
and takes every process of the PC with it. Optionally a separate /home
file system (an ext4 image, loop-mounted) and an sshd on a free port of
127.0.0.1 with host keys of its own, which lets a user "admin" in with a
key and gives it root through sudo.

The upper layer is kept when the PC is switched off, so a PC switched on
again is the same PC."""
import os
import shutil
import signal
import socket
import subprocess
import time
import uuid


def can_make_roots():
    """None when fresh roots can be made here, else the reason."""
    if os.geteuid() != 0:
        return "needs root: a fresh root is an overlay mount in a namespace of its own"
    for tool in ("unshare", "nsenter", "mkfs.ext4"):
        if not shutil.which(tool):
            return tool + " is not installed"
    with open("/proc/filesystems") as f:
        if "overlay" not in f.read():
            return "the kernel has no overlayfs"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def add_user_lines(upper, name, uid, home):
    """The user as the PC's own /etc/passwd, /etc/shadow and /etc/group list it."""
    etc = os.path.join(upper, "etc")
    os.makedirs(etc, exist_ok=True)
    for file, line in (("passwd", "%s:x:%d:%d::%s:/bin/sh\n" % (name, uid, uid, home)),
                       ("shadow", "%s:*:19000:0:99999:7:::\n" % name),
                       ("group", "%s:x:%d:\n" % (name, uid))):
        with open(os.path.join("/etc", file)) as f:
            text = f.read()
        with open(os.path.join(etc, file), "w") as f:
            f.write(text + line)
        os.chmod(os.path.join(etc, file), 0o640 if file == "shadow" else 0o644)


class PC:
    def __init__(self, base, name, home_mb=0, ssh_key=None):
        """base: a directory of the test's own; home_mb: a separate /home of
        that size; ssh_key: the public key let in as "admin" (and sshd
        runs)."""
        self.base, self.name, self.ssh_key = base, name, ssh_key
        self.upper = os.path.join(base, "upper")
        self.work = os.path.join(base, "work")
        self.root = os.path.join(base, "root")
        self.home_image = os.path.join(base, "home.img") if home_mb else None
        self.home_mb = home_mb
        self.port = free_port() if ssh_key else None
        self.proc = None
        self.machine_id = uuid.uuid4().hex
        for d in (self.upper, self.work, self.root):
            os.makedirs(d)
        self._lay_out()

    def _lay_out(self):
        """What this PC holds of its own from the start, in its upper layer."""
        etc = os.path.join(self.upper, "etc")
        os.makedirs(etc)
        with open(os.path.join(etc, "hostname"), "w") as f:
            f.write(self.name + "\n")
        with open(os.path.join(etc, "machine-id"), "w") as f:
            f.write(self.machine_id + "\n")
        home = os.path.join(self.base, "home") if self.home_image else os.path.join(self.upper, "home")
        os.makedirs(home, exist_ok=True)
        if self.ssh_key:
            add_user_lines(self.upper, "admin", 4242, "/home/admin")
            ssh = os.path.join(home, "admin", ".ssh")
            os.makedirs(ssh)
            with open(os.path.join(ssh, "authorized_keys"), "w") as f:
                f.write(self.ssh_key)
            for d, _, files in os.walk(os.path.join(home, "admin")):
                os.chown(d, 4242, 4242)
                os.chmod(d, 0o700)
                for name in files:
                    os.chown(os.path.join(d, name), 4242, 4242)
                    os.chmod(os.path.join(d, name), 0o600)
            sudoers = os.path.join(etc, "sudoers.d")
            os.makedirs(sudoers)
            with open(os.path.join(sudoers, "admin"), "w") as f:
                f.write("admin ALL=(ALL) NOPASSWD: ALL\n")
            os.chmod(os.path.join(sudoers, "admin"), 0o440)
            keys = os.path.join(etc, "ssh", "pc")
            os.makedirs(keys)
            self.host_key = os.path.join(keys, "ssh_host_ed25519_key")
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", self.name, "-f", self.host_key],
                           check=True)
            with open(self.host_key + ".pub") as f:
                self.host_public_key = f.read().split()[:2]
        if self.home_image:
            with open(self.home_image, "wb") as f:
                f.truncate(self.home_mb << 20)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-d", home, self.home_image], check=True)

    def put_home(self, rel, src):
        """Copies the tree src to /home/rel before the PC is first on (the
        image is made again)."""
        home = os.path.join(self.base, "home")
        shutil.copytree(src, os.path.join(home, rel))
        subprocess.run(["mkfs.ext4", "-q", "-F", "-d", home, self.home_image], check=True)

    def known_hosts_line(self):
        return "[127.0.0.1]:%d %s %s\n" % (self.port, *self.host_public_key)

    def _setup_script(self, first):
        r = self.root
        lines = [
            "set -e",
            "mount -t overlay overlay -o lowerdir=/,upperdir=%s,workdir=%s %s" % (self.upper, self.work, r),
            "mount -t proc proc %s/proc" % r,
            "mount -t tmpfs -o mode=0755,size=16m tmpfs %s/dev" % r,
            "mknod -m 666 %s/dev/null c 1 3; mknod -m 666 %s/dev/zero c 1 5" % (r, r),
            "mknod -m 666 %s/dev/random c 1 8; mknod -m 666 %s/dev/urandom c 1 9" % (r, r),
            "mknod -m 666 %s/dev/tty c 5 0" % r,
            "mkdir %s/dev/pts && mount -t devpts -o newinstance,ptmxmode=0666 devpts %s/dev/pts" % (r, r),
            "ln -s pts/ptmx %s/dev/ptmx; ln -s /proc/self/fd %s/dev/fd" % (r, r),
            "mkdir %s/dev/shm && mount -t tmpfs -o mode=1777,size=64m tmpfs %s/dev/shm" % (r, r),
            "mount -t tmpfs -o mode=0755,size=16m tmpfs %s/run" % r,
            "mount -t tmpfs -o mode=1777,size=64m tmpfs %s/tmp" % r,
            "hostname %s" % self.name,
        ]
        if self.home_image:
            lines.append("mount -o loop %s %s/home" % (self.home_image, r))
        if self.ssh_key:
            lines += ["mkdir -p %s/run/sshd" % r,
                      "exec chroot %s /usr/sbin/sshd -D -e -p %d -o ListenAddress=127.0.0.1 -h %s "
                      "-o PidFile=none -o UsePAM=no -o PasswordAuthentication=no -o AllowUsers=admin" % (
                          r, self.port, "/etc/ssh/pc/ssh_host_ed25519_key")]
        else:
            lines.append("exec chroot %s sleep infinity" % r)
        return "\n".join(lines)

    def switch_on(self):
        log = open(os.path.join(self.base, "pc.log"), "ab")
        self.proc = subprocess.Popen(
            ["unshare", "--mount", "--uts", "--pid", "--fork", "--kill-child", "--propagation", "private",
             "sh", "-c", self._setup_script(True)],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("%s did not start: %s" % (self.name, self.log()))
            if self.ssh_key:
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                        if s.recv(4).startswith(b"SSH"):
                            return
                except OSError:
                    pass
            elif self._first_pid() and os.path.exists("/proc/%d/root/etc/machine-id" % self._first_pid()):
                if os.readlink("/proc/%d/root" % self._first_pid()) == self.root:
                    return
            time.sleep(0.02)
        raise RuntimeError("%s did not start in time: %s" % (self.name, self.log()))

    def log(self):
        with open(os.path.join(self.base, "pc.log"), errors="replace") as f:
            return f.read()[-2000:]

    def _first_pid(self):
        """The PC's first process, as this machine numbers it."""
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                kids = f.read().split()
        except OSError:
            return None
        return int(kids[0]) if kids else None

    def switch_off(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)  # --kill-child takes the PC's first process with it
            self.proc.wait()
        self.proc = None

    def is_on(self):
        return self.proc is not None and self.proc.poll() is None

    def run(self, argv, **kw):
        """A command run inside the PC, as root, in its namespaces and root."""
        pid = self._first_pid()
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        kw.setdefault("timeout", 300)
        env = kw.pop("env", None) or {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8", "HOME": "/root"}
        return subprocess.run(["nsenter", "-t", str(pid), "-m", "-u", "-p", "-r", "-w", "--", "env", "-i"]
                              + ["%s=%s" % kv for kv in env.items()] + list(argv), **kw)

    def path(self, p):
        """A path of the PC as this machine sees it while the PC is on."""
        return "/proc/%d/root%s" % (self._first_pid(), p)
