// Torture messages in the manner of RFC 4475, written for this agent: each
// goes through the receive path of a running transport. Well-formed ones are
// answered; malformed ones are dropped or refused (never accepted with a
// 2xx); none may crash or leak.
#include "agent.h"

using namespace transport_test;

namespace {

// Sends a table of odd and broken SIP messages to a running agent, one message per test, and
// judges the agent by what comes back. The row's index is the test parameter; the row's text gets
// the real ports from fill, goes out through peer_send, and the replies are held against the row's
// expectation. ANSWERED asks for exactly one final response, while NOT_ACCEPTED allows silence or
// error responses. Each test ends with an ordinary OPTIONS that must get a 200, so a message that
// leaves the agent unable to serve fails too.
enum expect { ANSWERED, NOT_ACCEPTED };

// One row of the table. The rows are written as plain brace lists in member order, so a new member
// belongs at the end and needs a default, as status has.
struct torture {
    const char *name;
    // The ports are known only once SetUp has bound the sockets, long after the table is built,
    // hence the placeholders. A std::string rather than a char pointer, because rows are joined at
    // run time and one holds a zero byte.
    std::string text; // "$P" is the far end's port, "$A" the agent's
    expect want;
    // Read only for ANSWERED rows. Left at 0, it accepts any code from 200 up, for messages where
    // the table asks for an answer but does not fix which one.
    int status = 0; // exact status when non-zero
};

std::string fill(std::string t, const std::string &peer, const std::string &agent)
{
    // Each search starts again from the front and ends when no placeholder is left. That needs a
    // replacement without "$P" in it, which holds for port digits.
    for (size_t at; (at = t.find("$P")) != std::string::npos;)
        t.replace(at, 2, peer);
    for (size_t at; (at = t.find("$A")) != std::string::npos;)
        t.replace(at, 2, agent);
    return t;
}

// Ends in the middle of the branch: the literal that follows in a row completes it, so kVia +
// "cl\r\n" gives branch=z9hG4bKcl and the end of the line. Each row should use a suffix of its
// own. It must stay above kCases, because objects of one source file are initialized from top to
// bottom and the rows copy its value.
const std::string kVia = "Via: SIP/2.0/UDP 127.0.0.1:$P;branch=z9hG4bK";

// The comments inside split the rows by form, not by outcome: the two responses among the valid
// ones want NOT_ACCEPTED, since a response without a transaction calls for no answer. Where a row
// tests something other than Content-Length, the value has to fit its body: in the row with two
// Content-Type lines, 19 + 19 + 2 bytes make 40. The garbage row passes its length of 15
// explicitly, because a string built from the bare literal would end at its leading zero byte.
const torture kCases[] = {
    // ---- valid ----------------------------------------------------------
    {"tortuous whitespace and folding",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n"
     "TO :\r\n <sip:100@127.0.0.1>\r\n"
     "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = 98asjd8\r\n"
     "MaX-fOrWaRdS: 0068\r\n"
     "Call-ID: wsinv.ndaksdj@192.0.2.1\r\n"
     "cseq: 0009\r\n  OPTIONS\r\n"
     "Via  : SIP  /   2.0\r\n /UDP\r\n    127.0.0.1:$P;branch=z9hG4bKtort1\r\n"
     "s :\r\n"
     "NewFangledHeader:   newfangled value\r\n continued newfangled value\r\n"
     "UnknownHeaderWithUnusualValue: ;;,,;;,;\r\n"
     "l: 0\r\n\r\n",
     ANSWERED, 200},
    {"compact forms",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n"
     "v: SIP/2.0/UDP 127.0.0.1:$P;branch=z9hG4bKcomp\r\n"
     "f: <sip:a@example.com>;tag=1\r\nt: <sip:100@127.0.0.1>\r\n"
     "i: compact@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nm: <sip:a@127.0.0.1:$P>\r\nl: 0\r\n\r\n",
     ANSWERED, 200},
    {"escaped characters in the Request-URI user",
     "OPTIONS sip:%31%30%30@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "esc\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: esc01@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
         "Content-Length: 0\r\n\r\n",
     ANSWERED},
    {"escaped null in a URI",
     "OPTIONS sip:null-%00-null@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "escnull\r\nFrom: <sip:null-%00-null@example.com>;tag=1\r\n"
         "To: <sip:null-%00-null@127.0.0.1>\r\nCall-ID: escnull@192.0.2.1\r\n"
         "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 404},
    {"unusual but legal method",
     "!interesting-Method0123456789_*+`.%indeed'~ sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "meth\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: intmeth@192.0.2.1\r\nCSeq: 139122385 "
         "!interesting-Method0123456789_*+`.%indeed'~\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 501},
    {"long values",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia + "long;" + std::string(3000, 'x') +
         "=1\r\nFrom: \"" + std::string(2000, 'n') + "\" <sip:a@example.com>;tag=" +
         std::string(500, '9') + "\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " +
         std::string(1000, 'c') + "@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nX-Long: " +
         std::string(20000, 'v') + "\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 200},
    {"multipart body",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "mp\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: mpart01@192.0.2.1\r\nCSeq: 1 OPTIONS\r\n"
         "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\r\n"
         "Content-Length: 124\r\n\r\n"
         "--7a9cbec02ceef655\r\nContent-Type: text/plain\r\n\r\n"
         "hello\r\n--7a9cbec02ceef655\r\nContent-Type: text/plain\r\n\r\nworld\r\n"
         "--7a9cbec02ceef655--\r\n",
     ANSWERED, 200},
    {"two Content-Type lines in a body that is not multipart",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "txt\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: txtct@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Type: text/plain\r\n"
         "Content-Length: 40\r\n\r\nContent-Type: a/b\r\nContent-Type: c/d\r\nxx",
     ANSWERED, 200},
    {"request of RFC 2543 style: Via without branch",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:$P\r\n"
     "From: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
     "Call-ID: inv2543@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 200},
    {"a second request after the body is ignored",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "dbl\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: dblreq@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"
         "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "dbl2\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: dblreq2@192.0.2.1\r\nCSeq: 2 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 200},
    {"semicolon-separated parameters in the user part",
     "OPTIONS sip:100;par=u%40example.net@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "semi\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: semiuri@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     ANSWERED},
    {"several Vias and unknown transports",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "trans\r\nVia: SIP/2.0/SCTP t1.example.com;branch=z9hG4bKsctp\r\n"
         "Via: SIP/2.0/TLS t2.example.com;branch=z9hG4bKtls\r\n"
         "Via: SIP/2.0/UNKNOWN t3.example.com;branch=z9hG4bKunk\r\n"
         "From: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: transports@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 200},
    {"To of an unknown scheme, Max-Forwards 0, unknown extension required",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "unk\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: nobody:100@127.0.0.1\r\n"
         "Call-ID: unkscm@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 0\r\n"
         "Require: nothingSupportsThis\r\n"
         "Content-Length: 0\r\n\r\n",
     ANSWERED},
    {"response without a reason phrase and no transaction",
     "SIP/2.0 100 \r\n" + kVia +
         "noreason\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: noreason@192.0.2.1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"REGISTER refused as not served",
     "REGISTER sip:127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "reg\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:a@example.com>\r\n"
         "Call-ID: reg@192.0.2.1\r\nCSeq: 1 REGISTER\r\nContact: <sip:a@192.0.2.1>\r\n"
         "Contact: *\r\nExpires: 0\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 405},
    {"INVITE for an unknown user",
     "INVITE sip:nobody@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "inv\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:nobody@127.0.0.1>\r\n"
         "Call-ID: inv@192.0.2.1\r\nCSeq: 1 INVITE\r\nContact: <sip:a@127.0.0.1:$P>\r\n"
         "Content-Type: application/sdp\r\nContent-Length: 0\r\n\r\n",
     ANSWERED, 404},
    {"response with an unusual reason phrase and no transaction",
     "SIP/2.0 200 = 2**3 * 5**2 \xd0\xbd\xd0\xbe\r\n" + kVia +
         "resp\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>;tag=2\r\n"
         "Call-ID: unreason@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},

    // ---- malformed ------------------------------------------------------
    {"Content-Length larger than the body",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "cl\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: clerr@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Type: text/plain\r\n"
         "Content-Length: 9999\r\n\r\nshort",
     NOT_ACCEPTED},
    {"negative Content-Length",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "ncl\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: scalar02@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: -999\r\n\r\n",
     NOT_ACCEPTED},
    {"huge numbers",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "big\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: scalarlg@192.0.2.1\r\nCSeq: 36893488147419103232 OPTIONS\r\n"
         "Max-Forwards: 300\r\nExpires: 1" + std::string(30, '0') +
         "\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"CSeq method differs from the request",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "mm\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: mismatch01@192.0.2.1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"missing Call-ID, From and To",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "insuf\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"missing Via",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\nFrom: <sip:a@example.com>;tag=1\r\n"
     "To: <sip:100@127.0.0.1>\r\nCall-ID: novia@192.0.2.1\r\nCSeq: 1 OPTIONS\r\n"
     "Content-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"unterminated quote in a display name",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "quot\r\nFrom: \"Bob <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: quotbal@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"angle brackets around the Request-URI",
     "OPTIONS <sip:100@127.0.0.1:$A> SIP/2.0\r\n" + kVia +
         "lt\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: ltgtruri@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"blanks inside the Request-URI",
     "OPTIONS sip:100@127.0.0.1:$A;lr;  x=y SIP/2.0\r\n" + kVia +
         "lws\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: lwsruri@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"unknown protocol version",
     "OPTIONS sip:100@127.0.0.1:$A SIP/7.0\r\n" + kVia +
         "vers\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: badvers@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"status code out of range",
     "SIP/2.0 4294967301 better not break the receiver\r\n" + kVia +
         "bc\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>;tag=2\r\n"
         "Call-ID: bigcode@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"two Content-Length values",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "mcl\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: mcl01@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Type: text/plain\r\n"
         "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
     NOT_ACCEPTED},
    {"two To, two Call-ID and two CSeq headers",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "multi\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "To: <sip:200@127.0.0.1>\r\nCall-ID: multi01@192.0.2.1\r\n"
         "Call-ID: multi01-b@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nCSeq: 2 OPTIONS\r\n"
         "Content-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"unknown scheme in the Request-URI",
     "OPTIONS soap.beep://100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "scheme\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: novelsc@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    {"Via without a host",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\nVia: SIP/2.0/UDP ;branch=z9hG4bKnohost\r\n"
     "From: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
     "Call-ID: badvia@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     NOT_ACCEPTED},
    // The parser loses the first Content-Type of a part that names it twice.
    {"multipart part naming its Content-Type twice",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "mpct\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: mpct01@192.0.2.1\r\nCSeq: 1 OPTIONS\r\n"
         "Content-Type: multipart/mixed;boundary=b1\r\nContent-Length: 83\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\nX-A: 1\r\ncontent-type : text/html\r\n\r\n"
         "hello\r\n--b1--\r\n",
     NOT_ACCEPTED},
    {"multipart part naming its Content-Type twice, LF line ends",
     "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia +
         "mpctlf\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
         "Call-ID: mpct02@192.0.2.1\r\nCSeq: 1 OPTIONS\r\n"
         "Content-Type: MultiPart/mixed;boundary=b1\r\nContent-Length: 68\r\n\r\n"
         "--b1\nContent-Type: text/plain\nContent-Type: text/html\n\nhello\n--b1--\n",
     NOT_ACCEPTED},
    {"no header end", "OPTIONS sip:100@127.0.0.1:$A SIP/2.0\r\n" + kVia + "t", NOT_ACCEPTED},
    {"binary garbage", std::string("\x00\xff\x01SIP/2.0\r\n\r\n\x7f", 15), NOT_ACCEPTED},
    {"empty lines only", "\r\n\r\n\r\n", NOT_ACCEPTED},
};

// The parameter is an index into kCases, so test names end in a number and a row inserted in the
// middle renumbers those after it. Every row gets a fixture of its own, with a new agent and new
// sockets, so no transaction carries over from one message to the next.
class Torture : public Agent, public ::testing::WithParamInterface<int> {};

TEST_P(Torture, AnsweredOrDropped)
{
    const torture &c = kCases[GetParam()];
    // The test's name shows just the index, so a failure needs this to say which message it was.
    SCOPED_TRACE(c.name);
    // Most rows address user 100. The rows for "nobody" and "null-%00-null" name users that this
    // line does not have, and they want a 404.
    add_line("100");
    peer_send(fill(c.text, peer_port(), agent_port()));
    auto got = peer_recv_all();
    if (c.want == ANSWERED) {
        // The exact count matters as much as the code: in the row with a second request behind the
        // body, a second reply would mean that the trailing text had been taken as a message.
        ASSERT_EQ(got.size(), 1u);
        // Without a fixed status the reply must still be final, so a provisional 1xx does not
        // pass.
        if (c.status)
            EXPECT_EQ(status_of(got[0]), c.status);
        else
            EXPECT_GE(status_of(got[0]), 200);
    } else {
        // Runs no checks when the message was dropped, which is a pass. Any reply has to be an
        // error; status_of gives 0 for a text that is not a response, so a request sent out by the
        // agent fails here as well.
        for (const auto &d : got)
            EXPECT_GE(status_of(d), 400) << d;
    }
    // The agent still serves after it.
    peer_send(request("OPTIONS", "100", "after", 77));
    // The replies to the row's message were drained above, so this holds what came after. The
    // branch and Call-ID of this OPTIONS occur in no row, so it cannot be taken for a copy of the
    // message before it.
    got = peer_recv_all();
    // One reply and no more: a late answer to the row's message would show up here as a second
    // datagram.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(status_of(got[0]), 200);
}

// Range leaves out its end, so the indexes run from 0 to the number of rows less one, and a new
// row is picked up without a change here. The cast gives both bounds the type int, which the
// fixture takes as its parameter.
INSTANTIATE_TEST_SUITE_P(Rfc4475Style, Torture,
                         ::testing::Range(0, static_cast<int>(std::size(kCases))));

} // namespace
