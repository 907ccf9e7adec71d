#!/usr/bin/python3
"""The door's web page as the package serves it, under a real systemd: a container
booted with systemd-nspawn --volatile=yes -D / -b (this machine's own /usr, nothing
of the machine changed) and a network of its own, the shipped units in its /etc with
both sockets enabled on their own ports, the program, the page and the bridge built
here bound in read-only. Browsers join the container's network (only this test's
process and its children do), where its loopback has a few addresses more, so that
callers come from several: ten Chromium tabs at once all get the picture, and from
any one address the door still takes as many callers as its socket unit says, by
telnet as by the web.

Exits 77 (skipped) with the reason when it cannot run here: not root, no
systemd-nspawn, no Chromium, or a container that does not boot."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_page_test as page  # noqa: E402

kBootLimit = 90.0
kPowerOffLimit = 30.0
kTabs = 10
kDoorPort = 2323  # the shipped units' own ports: the container's network is its own
kWebPort = 8023
kInside = "/opt/nightcisterns-ad"
kMachineId = "4e6967687463697374657226e736e7a1\n"
kCloneNewNet = 0x40000000
# Each address's share of the tabs: 4 from the first two, the rest from a third.
kCallerAddresses = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
# Addresses of their own for the checks of the limit, so that the tabs do not count.
kWebLimitAddress = "127.0.0.4"
kDoorLimitAddress = "127.0.0.5"


def read(path):
    with open(path) as file:
        return file.read()


def write(path, text):
    with open(path, "w") as file:
        file.write(text)


def configured(template, values):
    text = read(template)
    for name, value in values.items():
        text = text.replace(f"@{name}@", value)
    page.check(re.search(r"@[A-Z_]+@", text) is None, f"{template} keeps a placeholder")
    return text


def units_folder(arguments, folder):
    """The shipped units, configured for where the container has the program, the
    page and the bridge; both sockets enabled, and a probe that says the system is up."""
    system = os.path.join(folder, "system")
    for wants in ("sockets.target.wants", "multi-user.target.wants"):
        os.makedirs(os.path.join(system, wants))
    door = arguments.door
    shutil.copy(os.path.join(door, "nightcisterns-ad.socket"), system)
    shutil.copy(os.path.join(door, "nightcisterns-ad-web.socket"), system)
    write(os.path.join(system, "nightcisterns-ad@.service"),
          configured(os.path.join(door, "nightcisterns-ad@.service.in"),
                     {"NIGHTCISTERNS_INSTALLED_PROGRAM": f"{kInside}/nightcisterns-ad"}))
    write(os.path.join(system, "nightcisterns-ad-web.service"),
          configured(os.path.join(door, "nightcisterns-ad-web.service.in"),
                     {"NIGHTCISTERNS_INSTALLED_BRIDGE": f"{kInside}/web-bridge.py",
                      "NIGHTCISTERNS_INSTALLED_WEB_DIR": f"{kInside}/web"}))
    for socket_unit in ("nightcisterns-ad.socket", "nightcisterns-ad-web.socket"):
        os.symlink(f"../{socket_unit}", os.path.join(system, "sockets.target.wants", socket_unit))
    write(os.path.join(system, "booted.service"), "[Service]\nType=oneshot\nExecStart=/usr/bin/touch /probe/booted\n")
    os.symlink("../booted.service", os.path.join(system, "multi-user.target.wants", "booted.service"))
    return system


def verify_units(system, folder):
    """systemd's own check finds nothing to say of the units as configured."""
    if not shutil.which("systemd-analyze"):
        return "systemd-analyze is not installed"
    units = [os.path.join(system, name) for name in ("nightcisterns-ad.socket", "nightcisterns-ad@.service",
                                                     "nightcisterns-ad-web.socket", "nightcisterns-ad-web.service")]
    # Verify looks for each ExecStart= program: here, the container's paths do not exist.
    checked = os.path.join(folder, "verify")
    os.mkdir(checked)
    for unit in units:
        text = read(unit).replace(f"{kInside}/nightcisterns-ad", "/bin/true")
        write(os.path.join(checked, os.path.basename(unit)), text)
    # The bridge's limit by address is the socket unit's, for the tests' figure too.
    per_source = re.search(r"^MaxConnectionsPerSource=(\d+)$", read(units[0]), re.M).group(1)
    bridge = re.search(r"--per-source (\d+)", read(units[3])).group(1)
    page.check(per_source == bridge == str(page.kPerSource),
               f"MaxConnectionsPerSource={per_source}, the bridge's --per-source {bridge}, the tests' {page.kPerSource}")
    said = subprocess.run(["systemd-analyze", "verify", "--man=no"] +
                          [os.path.join(checked, os.path.basename(unit)) for unit in units],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    page.check(said.returncode == 0 and said.stdout == "", f"systemd-analyze verify: {said.stdout}")
    return f"systemd-analyze verify: nothing to say; {per_source} from one address by telnet and by the bridge"


def boot(processes, arguments, folder, system):
    probe = os.path.join(folder, "probe")
    os.mkdir(probe)
    write(os.path.join(folder, "machine-id"), kMachineId)  # a first boot would enable every unit installed
    binds = [f"--bind-ro={system}:/etc/systemd/system", f"--bind-ro={folder}/machine-id:/etc/machine-id",
             f"--bind-ro={arguments.program}:{kInside}/nightcisterns-ad", f"--bind-ro={arguments.web}:{kInside}/web",
             f"--bind-ro={arguments.bridge}:{kInside}/web-bridge.py", f"--bind={probe}:/probe"]
    container = processes.start(["systemd-nspawn", "--volatile=yes", "-D", "/", "-b", "--quiet", "--register=no",
                                 "--keep-unit", "--console=pipe", "--private-network",
                                 f"--machine=nightcisterns-web-{os.getpid()}"] + binds,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + kBootLimit
    while not os.path.exists(os.path.join(probe, "booted")):
        if container.poll() is not None or time.monotonic() > deadline:
            raise page.Skip("systemd-nspawn could not boot a container here")
        time.sleep(0.1)
    return container


def inside_of(container):
    """A process in the container: one under nspawn whose network is not this one's."""
    mine = os.stat("/proc/self/ns/net").st_ino
    waiting = [container.pid]
    while waiting:
        pid = waiting.pop()
        try:
            if os.stat(f"/proc/{pid}/ns/net").st_ino != mine:
                return pid
        except FileNotFoundError:
            continue
        waiting.extend(page.children_of(pid))
    raise page.Failure("the container has no network of its own")


def join_network(path):
    """This process (one thread as yet) and what it starts from now on join it."""
    libc = ctypes.CDLL(None, use_errno=True)
    with open(path) as namespace:
        if libc.setns(namespace.fileno(), kCloneNewNet) != 0:
            raise page.Failure(f"setns: {os.strerror(ctypes.get_errno())}")
    for address in kCallerAddresses[1:] + [kWebLimitAddress, kDoorLimitAddress]:
        subprocess.run(["ip", "address", "add", f"{address}/32", "dev", "lo"], check=True)


def the_bridges_socket_is_roots_alone(inside):
    """The door's socket for the bridge lies in a folder only root may enter: no other
    caller reaches the door past its limit by address."""
    folder = os.stat(f"/proc/{inside}/root/run/nightcisterns-ad")
    page.check(folder.st_uid == 0 and folder.st_mode & 0o777 == 0o700,
               f"/run/nightcisterns-ad is {oct(folder.st_mode & 0o777)}, owned by {folder.st_uid}")
    page.check(os.path.exists(f"/proc/{inside}/root/run/nightcisterns-ad/bridge"), "the bridge's socket is missing")
    return "/run/nightcisterns-ad/bridge in a folder of mode 0700, root's"


def wait_for_port(port):
    deadline = time.monotonic() + page.kWaitLimit
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise page.Failure(f"nothing listens on port {port} in the container")


def ten_tabs_at_once_all_get_the_picture(processes, scratch, picture, network):
    """Ten tabs, opened together, each from the address its place gives it (four a
    place at most, as the bridge allows): all of them show the title, and the door
    serves them all at once."""
    browser = page.start_chromium(processes, scratch)
    active = os.path.join(scratch, "chromium-profile", "DevToolsActivePort")
    port = int(read(active).splitlines()[0])
    tabs = [browser]
    for _ in range(kTabs - 1):
        request = urllib.request.Request(f"http://127.0.0.1:{port}/json/new?about:blank", method="PUT")
        with urllib.request.urlopen(request) as answer:
            tabs.append(page.DevTools(json.load(answer)["webSocketDebuggerUrl"], network=False))
    hosts = [kCallerAddresses[index // page.kPerSource] for index in range(kTabs)]
    for tab, host in zip(tabs, hosts):
        tab.send("Page.navigate", url=f"http://{host}:{kWebPort}/")
    shown = 0
    for index, tab in enumerate(tabs):
        page.wait_for_picture(tab, picture, f"tab {index + 1} (from {hosts[index]}) shows the title",
                              limit=page.kWaitLimit * 2)
        shown += 1
    doors = doors_in(network)
    page.check(doors >= kTabs, f"{doors} doors run for {kTabs} tabs")
    return tabs, (f"{shown} of {kTabs} tabs at once show the title, from {', '.join(sorted(set(hosts)))}; "
                  f"{doors} door services run")


def doors_in(network):
    """The door's programs running in the container (its name as the kernel keeps it,
    cut to 15 bytes): other tests on this machine may run theirs."""
    inode = os.stat(network).st_ino
    count = 0
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and read(f"/proc/{entry}/comm").strip() == "nightcisterns-ad"[:15] and \
                    os.stat(f"/proc/{entry}/ns/net").st_ino == inode:
                count += 1
        except OSError:
            pass
    return count


def one_address_by_telnet_is_limited(host):
    """Callers by telnet from one address: as many as the socket unit says each get
    the door's first words; the next is closed with nothing said."""
    held = []
    try:
        for index in range(page.kPerSource):
            caller = socket.socket()
            caller.bind((host, 0))
            caller.settimeout(page.kWaitLimit)
            caller.connect(("127.0.0.1", kDoorPort))
            held.append(caller)
            page.check(caller.recv(64)[:1] == b"\xff", f"telnet caller {index + 1} from {host} got no telnet")
        refused = socket.socket()
        refused.bind((host, 0))
        refused.settimeout(page.kWaitLimit)
        refused.connect(("127.0.0.1", kDoorPort))
        try:
            said = refused.recv(64)
        except ConnectionResetError:
            said = b""
        refused.close()
        page.check(said == b"", f"telnet caller {page.kPerSource + 1} from {host} got {said!r}")
        return f"{page.kPerSource} telnet callers from {host} served, the next refused"
    finally:
        for caller in held:
            caller.close()


def run(arguments, scratch):
    if os.geteuid() != 0:
        raise page.Skip("systemd-nspawn needs root")
    if not shutil.which("systemd-nspawn"):
        raise page.Skip("systemd-nspawn is not installed")
    if not shutil.which("chromium"):
        raise page.Skip("chromium is not on PATH")
    page.check_staged_page(arguments.web)
    picture = page.read_picture(arguments, scratch)
    system = units_folder(arguments, scratch)
    print(f"passed: {verify_units(system, scratch)}", flush=True)
    processes = page.Processes()
    container = None
    try:
        container = boot(processes, arguments, scratch, system)
        inside = inside_of(container)
        network = f"/proc/{inside}/ns/net"
        join_network(network)
        wait_for_port(kWebPort)
        failed = 0
        cases = [
            ("the bridge's socket is root's alone", lambda: the_bridges_socket_is_roots_alone(inside)),
            ("one address by the web is limited", lambda: page.one_address_gets_as_many_callers_as_the_door_lets_it(
                None, None, kWebPort, kWebLimitAddress)),
            ("one address by telnet is limited", lambda: one_address_by_telnet_is_limited(kDoorLimitAddress)),
        ]
        for name, case in cases:
            try:
                print(f"passed: {name}: {case()}", flush=True)
            except page.Failure as failure:
                failed += 1
                print(f"FAILED: {name}: {failure}", flush=True)
        try:
            tabs, said = ten_tabs_at_once_all_get_the_picture(processes, scratch, picture, network)
            print(f"passed: ten tabs at once all get the picture: {said}", flush=True)
            # Still limited by address while the tabs hold their doors.
            print(f"passed: with the tabs open: {one_address_by_telnet_is_limited(kDoorLimitAddress)}", flush=True)
            for tab in tabs:
                tab.close()
        except page.Failure as failure:
            failed += 1
            print(f"FAILED: ten tabs at once all get the picture: {failure}", flush=True)
        return 1 if failed else 0
    finally:
        if container is not None and container.poll() is None:
            # The container powers off (nspawn passes SIGTERM on as a shutdown), then goes.
            container.send_signal(signal.SIGTERM)
            try:
                container.wait(kPowerOffLimit)
            except subprocess.TimeoutExpired:
                pass
        processes.end()


def main():
    parser = page.parser_for(__doc__)
    parser.add_argument("--door", required=True, help="the door's folder of units (door/)")
    return page.main_of(run, parser.parse_args(), "ncu.")


if __name__ == "__main__":
    sys.exit(main())
