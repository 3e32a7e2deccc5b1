"""Gateway group: discovery, keep-alives and what a server or a client
refuses, between real boxes, each in a network namespace of its own."""
import re

from groupkit import ACK, CLI_PORT, SVR_PORT, discovery, group, keepalive, lan, recv, wire  # noqa: F401


def test_clients_find_the_server_by_broadcast_and_by_address(group):
    svr = group(0, {"GROUP_MODE": "SVR"})
    svr.ata.wait_log(r"group server created!")
    a = group(1, {"GROUP_MODE": "CLI", "GSM_NUMBER": "1001"})
    b = group(2, {"GROUP_MODE": "CLI", "GSM_NUMBER": "+1002", "GROUP_SVR": "10.77.0.1"})
    # a broadcasts, gets the Ack and sends its first keep-alive at once.
    a.ata.wait_log(r"group server 10\.77\.0\.1:45001", timeout=10)
    svr.ata.wait_log(r"num=1001 state=0")
    # b knows its server (no port given: 45001) and reports at start.
    svr.ata.wait_log(r"num=\+1002 state=0")
    assert "Discovery Discovery" not in b.ata.log()

    # The Ack as it goes on the wire, to a Discovery of a fake client.
    fake = group.udp(3, CLI_PORT)
    fake.sendto(discovery("1003", 0), ("10.77.0.255", SVR_PORT))
    got = recv(fake)
    assert got and got[0] == ACK and got[1] == ("10.77.0.1", SVR_PORT), got
    svr.ata.wait_log(r"num=1003 state=0")


def test_server_refuses_strangers_bad_numbers_and_bad_states(group):
    svr = group(0, {"GROUP_MODE": "SVR", "GROUP_PEERS": "10.77.0.2, 10.77.0.3/32"})
    svr.ata.wait_log(r"group server created!")
    owner = group.udp(1, CLI_PORT)
    other = group.udp(2, CLI_PORT)
    stranger = group.udp(3, CLI_PORT)
    to = ("10.77.0.1", SVR_PORT)

    owner.sendto(keepalive("2001", 0), to)
    svr.ata.wait_log(r"num=2001 state=0")
    # Another box of the allowed ones cannot speak for 2001.
    other.sendto(keepalive("2001", 1), to)
    svr.ata.wait_log(r"report for 2001 from 10\.77\.0\.3:45000, not from its box: refused")
    # Outside GROUP_PEERS nothing is even parsed, and there is no Ack.
    stranger.sendto(discovery("2002", 0), to)
    svr.ata.wait_log(r"datagram from 10\.77\.0\.4:45000 not in GROUP_PEERS, dropped")
    assert "num=2002" not in svr.ata.log()
    # Numbers reach an AT command: a quote or a semicolon never passes.
    for bad in ('2003",3,"999', "2003;D"):
        other.sendto(keepalive(bad, 0), to)
    svr.ata.wait_log(r"(?s)invalid number refused.*invalid number refused")
    other.sendto(keepalive("2004", "busy"), to)
    svr.ata.wait_log(r"report from 10\.77\.0\.3:45000: invalid state refused")
    # A Discovery answer sent to the server is not answered again.
    other.sendto(ACK, to)
    other.sendto(keepalive("2005", 0), to)
    svr.ata.wait_log(r"num=2005 state=0")
    assert recv(other, 0.2) is None


def test_client_listens_only_to_its_server_and_never_to_itself(group):
    # No server on the LAN: a box of two channels hears its own broadcasts
    # (channel 1 listens on the server's port) and must not take them.
    two = group(1, {"GROUP_MODE": "CLI", "GSM_NUMBER": "3001"}, ports=2)
    two.ata.wait_log(r"Discovery request from 10\.77\.0\.2:45000 ignored", timeout=10)
    assert "group server" not in two.ata.log()

    # A client with a configured server drops a stranger's Ack.
    b = group(2, {"GROUP_MODE": "CLI", "GSM_NUMBER": "3002", "GROUP_SVR": "10.77.0.1:45001"})
    server = group.udp(0, SVR_PORT)
    got = recv(server, 5)
    assert got and got[0] == keepalive("3002", 0), got
    stranger = group.udp(3, SVR_PORT)
    stranger.sendto(ACK, ("10.77.0.3", CLI_PORT))
    b.ata.wait_log(r"datagram from 10\.77\.0\.4:45001, not the server: dropped")
    assert recv(stranger, 0.3) is None
