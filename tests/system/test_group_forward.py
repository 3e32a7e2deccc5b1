"""Gateway group: the server forwards the group's GSM number to one free
client at a time through its GSM module (the simulator records the AT+CCFC
it is told), rotates it as clients go busy, and takes it back from a client
that falls silent. The server is a real box in a namespace of its own; the
clients are fake boxes in theirs, so that each report is the test's."""
from groupkit import SVR_PORT, group, keepalive, lan  # noqa: F401
from gsmkit import GsmSim


def ccfc_log(sim, after):
    """The group's forwarding commands (with a number) after the stamp."""
    return [t for ms, t in sim.log() if t.startswith("AT+CCFC=0,") and '"' in t and ms > after]


def test_forwarding_goes_to_one_free_client_in_turn(group):
    svr = group(0, {"GROUP_MODE": "SVR"}, gsm=lambda b: GsmSim(b.procs, b.root))
    sim = svr.gsm
    a, b, c = (group.udp(i, 45000) for i in (1, 2, 3))
    to = ("10.77.0.1", SVR_PORT)

    def report(sock, num, state):
        sock.sendto(keepalive(num, state), to)
        svr.ata.wait_log(rf"num={num} state={state}", since_mark=True)
        svr.ata.mark()

    # Registered, the module gets its SMS set-up (which erases forwarding
    # and clears the marks) before anything of the group.
    sim.wait_cmd(r"AT\+CSQ", timeout=20)
    t0 = sim.now_ms()
    svr.ata.mark()
    report(a, "1001", 0)
    report(b, "1002", 0)
    report(c, "1003", 0)  # c says nothing more from now on
    # The first free client gets the forwarding (behind the set-up's 24 s).
    sim.wait_cmd(r'AT\+CCFC=0,3,"1001"', timeout=40)
    assert sim.forwarding()[0] == (3, "1001")

    # a goes busy: erased, then given to the next free client.
    report(a, "1001", 1)
    sim.wait_cmd(r'AT\+CCFC=0,3,"1002"', timeout=30)
    # b in use toward its fixed destination: the next free one takes over,
    # and b's later 1 and 0 change nothing (only c holds the mark).
    report(b, "1002", 2)
    sim.wait_cmd(r'AT\+CCFC=0,3,"1003"', timeout=30)
    report(b, "1002", 1)
    report(b, "1002", 0)
    report(a, "1001", 0)
    # c silent for 65 s: its entry goes, its forwarding is erased and given
    # to the first free client.
    sim.wait_cmd(r'AT\+CCFC=0,3,"1001"', count=2, timeout=60)
    svr.ata.wait_log(r"client 1003 silent, removed")
    assert ccfc_log(sim, t0) == [
        'AT+CCFC=0,3,"1001"',
        'AT+CCFC=0,4,"1001"', 'AT+CCFC=0,3,"1002"',
        'AT+CCFC=0,3,"1003"',
        'AT+CCFC=0,4,"1003"', 'AT+CCFC=0,3,"1001"']
    assert sim.forwarding()[0] == (3, "1001")
