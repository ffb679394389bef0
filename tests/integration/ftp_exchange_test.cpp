// Node boards exchanging with the hub over FTP and SFTP: the real ProFTPD,
// configured by `hubtool exchange config` and started by `hubtool exchange
// serve` on 127.0.0.1 and a free high port, the real varnok in its hooks,
// and real clients as the nodes (Python's ftplib sending exactly a node
// program's commands, curl, lftp, OpenSSH's sftp).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bin/bin_support.h"
#include "support/exchange_hub.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The login hubtool is expected to derive for NINA_NAME's account (checked in SetUp), and the name
// that opens that account's exchange lines in VARNOK.LOG.
const std::string NINA_LOGIN = "NINAKEST";
const std::string REMOTE_LOGIN = "REMOTEHU";
// Shared by both accounts. It is written to a file for `exchange add --password-file`, and given
// to the node script as a single argv element, so its spaces reach the FTP login intact.
const std::string PASSWORD = "node secret 1";

// The scripted node: a node program's sequence with ftplib, and the
// misbehaving clients the tests need. Prints one line per step.
constexpr const char* NODE_SCRIPT = R"PY(
import ftplib, os, socket, sys

def main():
    host, port, login, password, action = sys.argv[1:6]
    rest = sys.argv[6:]
    f = ftplib.FTP()
    f.connect(host, int(port), timeout=60)
    try:
        print('login', f.login(login, password).split()[0])
    except ftplib.error_perm as e:
        print('login', str(e))
        return
    f.voidcmd('TYPE I')
    if action == 'exchange':
        order, case, mode, rep, out = rest
        if mode == 'epsv':
            def epsv():
                return host, ftplib.parse229(f.sendcmd('EPSV'), f.sock.getpeername())[1]
            f.makepasv = epsv
        rep_name = ('DEMOHUB.REP' if case == 'upper' else 'demohub.rep')
        qwk_name = ('DEMOHUB.QWK' if case == 'upper' else 'demohub.qwk')
        def upload():
            if rep == '-':
                return
            with open(rep, 'rb') as data:
                print('stor', f.storbinary('STOR ' + rep_name, data).split()[0])
        def download():
            try:
                print('size', f.sendcmd('SIZE ' + qwk_name).split()[0])
            except ftplib.error_perm as e:
                print('size', str(e).split()[0])
            try:
                with open(out, 'wb') as data:
                    print('retr', f.retrbinary('RETR ' + qwk_name, data.write).split()[0])
            except ftplib.error_perm as e:
                os.remove(out)
                print('retr', str(e).split()[0])
        if order == 'upload-first':
            upload(); download()
        else:
            download(); upload()
    elif action == 'die-in-stor':
        conn = f.transfercmd('STOR DEMOHUB.REP')
        conn.sendall(os.urandom(int(rest[0])))
        print('dying', flush=True)
        os.kill(os.getpid(), 9)
    elif action == 'die-in-retr':
        conn = f.transfercmd('RETR DEMOHUB.QWK')
        got = conn.recv(65536)
        print('dying', len(got), flush=True)
        os.kill(os.getpid(), 9)
    elif action == 'hostile':
        for command in ['STOR other.txt', 'STOR sub/DEMOHUB.REP', 'RETR ../../VARNOK.DAT',
                        'RETR /etc/passwd', 'DELE DEMOHUB.QWK', 'MKD x', 'RNFR DEMOHUB.QWK',
                        'SITE CHMOD 777 DEMOHUB.QWK']:
            try:
                if command.startswith('STOR') or command.startswith('RETR'):
                    if command.startswith('STOR'):
                        import io
                        f.storbinary(command, io.BytesIO(b'x'))
                    else:
                        f.retrbinary(command, lambda b: None)
                else:
                    f.sendcmd(command)
                print(command, 'allowed')
            except ftplib.all_errors as e:
                print(command, str(e).split()[0])
        # A second session of the same login while this one is open.
        g = ftplib.FTP()
        g.connect(host, int(port), timeout=60)
        try:
            print('second', g.login(login, password).split()[0])
        except ftplib.error_perm as e:
            print('second', str(e))
    f.quit()

main()
)PY";

// Binds a loopback TCP socket to port 0 so the kernel picks an unused port, reads that port back
// with getsockname, and closes the socket so the server can bind the port later. Returns 0 if bind
// or getsockname fails.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Loopback, the same address the server is configured with in serve().
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the buffer size and writes back the size it filled.
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(s);
    return 0;
  }
  close(s);
  // The port is held in network byte order; for example, bytes 0x9C 0x40 come back as 40000.
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The cast keeps the value in 16 bits; ports from freePort already fit.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// Returns an empty string when everything the fixture needs is present. Otherwise it returns the
// first missing item's reason, checked in this order: zip/unzip, proftpd, the three modules,
// python3. SetUp skips the test with that text.
std::string missingExchangePrograms() {
  // bin_testing::missing is treated as a reason string, where a non-empty result means something
  // listed is absent.
  if (bin_testing::missing({"zip", "unzip"}, "").size() > 0) return "zip and unzip are missing";
  std::error_code error;
  // proftpd counts as present either at the fixed path or when found by `missing`. The error_code
  // overload of exists reports false instead of throwing on a filesystem error.
  if (!fs::exists("/usr/sbin/proftpd", error) && bin_testing::missing({"proftpd"}, "").size() > 0) {
    return "proftpd is not installed (Debian: proftpd-core proftpd-mod-case proftpd-mod-vroot)";
  }
  // The modules have no PATH fallback: each must be in /usr/lib/proftpd.
  for (const char* module : {"mod_exec.so", "mod_vroot.so", "mod_case.so"}) {
    if (!fs::exists(std::string("/usr/lib/proftpd/") + module, error)) {
      return std::string("proftpd's ") + module +
             " is missing (Debian: proftpd-mod-case proftpd-mod-vroot)";
    }
  }
  // The scripted node and its ftplib need python3.
  if (bin_testing::missing({"python3"}, "").size() > 0) return "python3 is missing";
  return {};
}

// A demo hub with exchange logins for both roster accounts, its packets
// built, and the exchange server running on 127.0.0.1.
class FtpExchange : public ::testing::Test {
 protected:
  // Prepares the hub but does not start the server. Each test calls serve() itself, so a test can
  // change accounts first, as the SFTP test does with `exchange passwd --key`.
  void SetUp() override {
    const std::string reason = missingExchangePrograms();
    // A skip inside SetUp ends it early and gtest does not run the body; TearDown still runs, with
    // server still -1.
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_TRUE(hub.made());
    hub.dir.write("password", PASSWORD + "\n");
    hub.dir.write("node.py", NODE_SCRIPT);
    // Each roster name is paired with the login hubtool is expected to print for it.
    for (const auto& [account, login] :
         {std::pair{NINA_NAME, NINA_LOGIN}, std::pair{REMOTE_HUB_NAME, REMOTE_LOGIN}}) {
      const ProgramRun added =
          hub.hubtool({"exchange", "add", account, "--password-file", hub.file("password")});
      ASSERT_EQ(added.exitCode, 0) << added.output << added.errors;
      // An EXPECT, so a differently derived login is reported while setup goes on.
      EXPECT_NE(added.output.find("login      " + login), std::string::npos) << added.output;
    }
  }

  // Only a server started by serve() has a positive pid. It gets SIGTERM, and bin_testing::finish
  // is given up to PROGRAM_SECONDS to reap it.
  void TearDown() override {
    if (server > 0) {
      kill(server, SIGTERM);
      bin_testing::finish(server, PROGRAM_SECONDS);
    }
  }

  // Writes the configuration and starts the server; `extra` goes to config.
  void serve(const std::vector<std::string>& extra = {}) {
    // `extra` is appended after these arguments; the SFTP test passes {"--sftp"}.
    std::vector<std::string> config = {"exchange",  "config",   "--address",
                                       "127.0.0.1", "--varnok", VARNOK_PATH};
    config.insert(config.end(), extra.begin(), extra.end());
    const ProgramRun configured = hub.hubtool(config);
    ASSERT_EQ(configured.exitCode, 0) << configured.output << configured.errors;
    // Both ports are chosen before launch. The SFTP port travels in VARNOK_EXCHANGE_SFTP_PORT even
    // when SFTP is not configured.
    port = freePort();
    sftpPort = freePort();
    // Only the FTP port is required; a zero sftpPort is not checked here.
    ASSERT_NE(port, 0);
    bin_testing::Launch launch;
    launch.argv = {HUBTOOL_PATH, "exchange", "serve", "--port", std::to_string(port)};
    launch.directory = hub.dir.path();
    // PATH is set to the hub's path for the server and the programs it starts.
    launch.environment = {{"PATH", ExchangeHub::hubPath()},
                          {"VARNOK_EXCHANGE_SFTP_PORT", std::to_string(sftpPort)}};
    // One file captures both the server's output and its errors for failure messages. If it cannot
    // be opened, -1 is passed instead.
    std::FILE* log = std::fopen(hub.file("serve.log").c_str(), "w");
    launch.output = launch.error = log != nullptr ? fileno(log) : -1;
    server = bin_testing::start(launch);
    if (log != nullptr) std::fclose(log);
    // Polls every 100 ms, at most 600 times (about 60 seconds), until the FTP port takes a
    // connection.
    for (int waited = 0; waited < 600 && !accepts(port); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A final probe after the loop. On failure it prints both the launch log and the server's own
    // log.
    ASSERT_TRUE(accepts(port)) << hub.read("serve.log") << hub.read("EXCHANGE/server.log");
  }

  // The scripted node; its printed lines.
  std::string node(const std::string& login, const std::vector<std::string>& arguments) const {
    // Runs node.py as host, port, login, password and then `arguments`, so the script's argv[1:6]
    // are host, port, login, password and action, and the rest follows.
    bin_testing::Launch launch;
    launch.argv = {"python3", hub.file("node.py"), "127.0.0.1", std::to_string(port), login,
                   PASSWORD};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.directory = hub.dir.path();
    // Output and errors are joined, so a Python traceback shows up in the callers' find checks.
    // The exit code is not looked at.
    const ProgramRun run = bin_testing::run(launch, PROGRAM_SECONDS);
    return run.output + run.errors;
  }

  // The exchange lines of VARNOK.LOG.
  std::vector<std::string> exchangeLines() const {
    // Rereads the whole VARNOK.LOG on each call and keeps only lines containing ": Exchange ".
    std::vector<std::string> lines;
    for (const std::string& line : textLines(hub.read("VARNOK.LOG"))) {
      if (line.find(": Exchange ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // Waits until the server's end-of-session hooks wrote `count` lines (the
  // import runs there, after the client is gone); the last one.
  std::string waitForExchanges(std::size_t count) const {
    // Waits up to 900 × 100 ms (90 seconds). `count` is the running total in the log, so a test
    // passes 1, 2, 3 and so on as sessions pile up.
    for (int waited = 0; waited < 900 && exchangeLines().size() < count; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::vector<std::string> lines = exchangeLines();
    // Equality also catches extra lines: if the log already holds more than `count`, the loop ends
    // at once and this check fails. The last line is returned, or an empty string when there is
    // none, so the callers' find checks fail too.
    EXPECT_EQ(lines.size(), count) << hub.read("VARNOK.LOG") << hub.read("EXCHANGE/hooks.log");
    return lines.empty() ? std::string() : lines.back();
  }

  // A path relative to the hub directory; callers pass it through hub.file.
  std::string ninasFolder() const { return "LOCAL/" + packetBaseNameOf(NINA_NAME); }

  ExchangeHub hub;
  // -1 until serve() starts the server; TearDown uses this value to decide whether to kill it.
  pid_t server = -1;
  // 0 until serve() picks the port; node() and the clients connect to it.
  int port = 0;
  int sftpPort = 0;
};

// The node program's sequence in both orders, names in both cases, EPSV and
// PASV: the packet is collected once after a whole download, the reply
// posted once, the same reply packet sent again posts nothing, and with
// nothing waiting RETR answers 550.
TEST_F(FtpExchange, TheNodeSequenceInBothOrdersPostsOnceAndCollectsOnce) {
  // The server is up before hub.ostrel(), which must succeed before Nina's stored packet is read.
  serve();
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  // Kept so the download can be compared byte for byte and the "bytes out" count can be checked.
  const std::string stored = hub.read(hub.storedPacketName(NINA_NAME));
  ASSERT_FALSE(stored.empty());

  // Download first, upper case, PASV; the node has no reply yet.
  std::string said =
      node(NINA_LOGIN, {"exchange", "download-first", "upper", "pasv", "-", hub.file("got1.qwk")});
  // The script prints the first token of each server reply: 230 after login, 213 after SIZE, 226
  // after a finished transfer.
  EXPECT_NE(said.find("login 230"), std::string::npos) << said;
  EXPECT_NE(said.find("size 213"), std::string::npos) << said;
  EXPECT_NE(said.find("retr 226"), std::string::npos) << said;
  // The log line is written only after the session ends, so it is waited for rather than read at
  // once.
  std::string line = waitForExchanges(1);
  EXPECT_NE(line.find("Exchange NINAKEST (Nina Kestrel) by ftp from 127.0.0.1"), std::string::npos)
      << line;
  // The count in the log must equal the stored size; for example, a 4000-byte packet gives "4000
  // bytes out".
  EXPECT_NE(line.find(std::to_string(stored.size()) + " bytes out"), std::string::npos) << line;
  EXPECT_NE(line.find("DEMOHUB.QWK collected"), std::string::npos) << line;
  EXPECT_TRUE(readWhole(hub.file("got1.qwk")) == stored) << "the packet did not arrive whole";
  // A whole download removes the stored packet both from the hub and from Nina's folder.
  EXPECT_FALSE(fs::exists(hub.file(hub.storedPacketName(NINA_NAME))));
  EXPECT_TRUE(findFile(hub.file(ninasFolder()), "DEMOHUB.QWK").empty()) << "not collected";

  // The node answers; the next session uploads first, lower case, EPSV.
  const QwkPacket packet = unpackPacket(hub.file("got1.qwk"), hub.file("unpacked"));
  ASSERT_TRUE(packet.unpacked);
  // The expected "1 reply posted, 1 refused" below means this archive yields one reply that posts
  // and one that is refused.
  const CallerReplies replies = answer(packet);
  ASSERT_FALSE(replies.archive.empty());
  hub.dir.write("reply.rep", replies.archive);
  // Snapshot for expectOnlyPosted, which returns the new message's number, or 0 when none was
  // posted.
  const BoardState before = hub.state();
  said = node(NINA_LOGIN, {"exchange", "upload-first", "lower", "epsv", hub.file("reply.rep"),
                           hub.file("got2.qwk")});
  EXPECT_NE(said.find("stor 226"), std::string::npos) << said;
  // The packet was collected in the first session and no new one was stored since, so RETR answers
  // 550.
  EXPECT_NE(said.find("retr 550"), std::string::npos) << "nothing was waiting: " << said;
  line = waitForExchanges(2);
  EXPECT_NE(line.find(std::to_string(replies.archive.size()) + " bytes in"), std::string::npos)
      << line;
  EXPECT_NE(line.find("1 reply posted, 1 refused, 0 duplicate"), std::string::npos) << line;
  EXPECT_NE(line.find("no packet waiting"), std::string::npos) << line;
  const std::int32_t number = expectOnlyPosted(hub, before, replies.accepted);
  ASSERT_NE(number, 0);

  // The same reply packet again, in upper case over PASV: nothing more.
  const BoardState once = hub.state();
  // Order is download-first, but a reply file is given, so the script still uploads after its
  // download attempt.
  said = node(NINA_LOGIN, {"exchange", "download-first", "upper", "pasv", hub.file("reply.rep"),
                           hub.file("got3.qwk")});
  EXPECT_NE(said.find("stor 226"), std::string::npos) << said;
  line = waitForExchanges(3);
  // Resent, the reply that posted before now counts as a duplicate, and the one refused before is
  // refused again.
  EXPECT_NE(line.find("0 replies posted, 1 refused, 1 duplicate"), std::string::npos) << line;
  const BoardState twice = hub.state();
  EXPECT_EQ(twice.highMessage, once.highMessage);
  EXPECT_EQ(twice.postedCount, once.postedCount);

  // The next build's packet is there at the next login; the reply does not
  // travel back to its author.
  expectNotSentBack(hub, DEMO_GENERAL, {number});
  // The fourth session expects RETR 226, so a packet must be waiting again even though ostrel is
  // not called between sessions three and four.
  said =
      node(NINA_LOGIN, {"exchange", "download-first", "lower", "epsv", "-", hub.file("got4.qwk")});
  EXPECT_NE(said.find("retr 226"), std::string::npos) << said;
  waitForExchanges(4);
}

// curl and lftp as the nodes: curl collects the packet, lftp sends the
// reply and finds nothing waiting.
TEST_F(FtpExchange, CurlAndLftpExchangeAsNodes) {
  // Skips unless both clients are installed.
  const std::string reason = bin_testing::missing({"curl", "lftp"}, "curl and lftp");
  if (!reason.empty()) GTEST_SKIP() << reason;
  serve();
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const std::string stored = hub.read(hub.storedPacketName(NINA_NAME));
  const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/";
  TempDir curlDir;
  bin_testing::Launch curl;
  // nocwd makes curl ask for the file by its full path without CWD. The lower-case remote name is
  // saved locally as DEMOHUB.QWK.
  curl.argv = {"curl",
               "-sS",
               "--ftp-method",
               "nocwd",
               "--user",
               NINA_LOGIN + ":" + PASSWORD,
               "-o",
               curlDir.file("DEMOHUB.QWK"),
               url + "demohub.qwk"};
  curl.directory = hub.dir.path();
  const ProgramRun fetched = bin_testing::run(curl, PROGRAM_SECONDS);
  ASSERT_EQ(fetched.exitCode, 0) << fetched.errors;
  // The collection must be logged before the reply is built from the received packet.
  waitForExchanges(1);
  const CallerReplies replies = answerReceived(curlDir, stored);
  ASSERT_FALSE(replies.archive.empty());
  // lftp's put sends a file by its local name, so lftp runs in its own directory that holds
  // DEMOHUB.REP.
  fs::create_directories(hub.file("lftp"));
  hub.dir.write("lftp/DEMOHUB.REP", replies.archive);

  const BoardState before = hub.state();
  bin_testing::Launch lftp;
  // One retry, a 30-second timeout and no TLS. The put comes first; the get then fails because
  // curl already collected the packet.
  lftp.argv = {"lftp",
               "-u",
               NINA_LOGIN + "," + PASSWORD,
               "-p",
               std::to_string(port),
               "-e",
               "set net:max-retries 1; set net:timeout 30; set ftp:ssl-allow no; "
               "put DEMOHUB.REP; get DEMOHUB.QWK; quit",
               "127.0.0.1"};
  lftp.directory = hub.file("lftp");
  const ProgramRun sent = bin_testing::run(lftp, PROGRAM_SECONDS);
  // lftp reports the failed get on its error output.
  EXPECT_NE(sent.errors.find("550"), std::string::npos) << "nothing waits: " << sent.errors;
  const std::string line = waitForExchanges(2);
  EXPECT_NE(line.find("1 reply posted"), std::string::npos) << line;
  EXPECT_NE(expectOnlyPosted(hub, before, replies.accepted), 0);
}

// Clients killed in the middle of STOR and of RETR: nothing imported, the
// packet kept; the next whole transfers do the rest exactly once. (FTP ends
// an upload by closing the data connection, so a client that dies while
// sending can look finished to the server: the cut archive is then refused
// whole, never imported in part.)
TEST_F(FtpExchange, AClientKilledMidTransferImportsNothingAndKeepsThePacket) {
  serve();
  // A packet larger than what the sockets buffer, so the download is cut
  // while the server still sends.
  std::string big(8 << 20, '\0');
  // Fills the packet with varying bytes from a fixed formula (i = 0 gives 0), so the comparison
  // after the whole download would catch a cut or shifted copy.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
  // Written directly as Nina's stored packet, without ostrel.
  hub.dir.write(hub.storedPacketName(NINA_NAME), big);
  const BoardState before = hub.state();

  // Opens the STOR data connection, sends 3,000,000 random bytes, then kills itself with signal 9.
  std::string said = node(NINA_LOGIN, {"die-in-stor", "3000000"});
  EXPECT_NE(said.find("dying"), std::string::npos) << said;
  std::string line = waitForExchanges(1);
  // Either outcome passes, matching the note above the test on uploads that look finished.
  EXPECT_TRUE(line.find("no reply packet") != std::string::npos ||
              line.find("0 replies posted, 0 refused, 0 duplicate, 1 reply packet refused") !=
                  std::string::npos)
      << line;
  // Reads a single recv of at most 65536 bytes of the 8 MiB packet, then kills itself.
  said = node(NINA_LOGIN, {"die-in-retr"});
  EXPECT_NE(said.find("dying"), std::string::npos) << said;
  line = waitForExchanges(2);
  EXPECT_NE(line.find("DEMOHUB.QWK kept"), std::string::npos) << line;
  const BoardState after = hub.state();
  EXPECT_EQ(after.highMessage, before.highMessage);
  EXPECT_EQ(after.postedCount, before.postedCount);
  const std::string base = packetBaseNameOf(NINA_NAME);
  // Only DEMOHUB.QWK may remain in Nina's folder after the two cut sessions.
  for (const std::string& entry : bin_testing::entries(hub.file(ninasFolder()))) {
    EXPECT_EQ(entry, "DEMOHUB.QWK") << "left in the folder";
  }
  EXPECT_FALSE(fs::exists(hub.file(base + ".REP")));

  // The whole download collects the packet; a whole reply posts once.
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  said =
      node(NINA_LOGIN, {"exchange", "download-first", "upper", "pasv", "-", hub.file("whole.qwk")});
  EXPECT_NE(said.find("retr 226"), std::string::npos) << said;
  line = waitForExchanges(3);
  EXPECT_NE(line.find("DEMOHUB.QWK collected"), std::string::npos) << line;
  EXPECT_TRUE(readWhole(hub.file("whole.qwk")) == big);
  ReplySpec note;
  note.from = "NINA KESTREL";
  note.subject = "After the cut";
  // The same offset from DEMO_GENERAL is used to index before.headers when the result is checked.
  note.conference = DEMO_GENERAL - 1;
  note.lines = {"Sent whole this time."};
  ReplyPacket rep(DEMO_PACKET_ID);
  rep.add(note);
  // A reply archive with a single entry named after DEMO_PACKET_ID with ".MSG".
  hub.dir.write("whole.rep", replyArchive({{DEMO_PACKET_ID + ".MSG", rep.msg()}}));
  said = node(NINA_LOGIN, {"exchange", "upload-first", "lower", "epsv", hub.file("whole.rep"),
                           hub.file("next.qwk")});
  EXPECT_NE(said.find("stor 226"), std::string::npos) << said;
  line = waitForExchanges(4);
  EXPECT_NE(line.find("1 reply posted, 0 refused, 0 duplicate"), std::string::npos) << line;
  // Exactly one header more in DEMO_GENERAL than before the cut sessions.
  EXPECT_EQ(hub.headers(DEMO_GENERAL).size(),
            static_cast<std::size_t>(before.headers[DEMO_GENERAL - 1] + 1));
}

// Two node accounts at once, each with its own reply: both posted once.
TEST_F(FtpExchange, TwoAccountsExchangeAtOnce) {
  serve();
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const QwkPacket packet = hub.storedPacket(NINA_NAME);
  ASSERT_TRUE(packet.unpacked);
  const CallerReplies nina = answer(packet);
  ASSERT_FALSE(nina.archive.empty());
  hub.dir.write("nina.rep", nina.archive);
  ReplySpec note;
  note.from = "REMOTE HUB";
  note.subject = "Network news";
  note.conference = DEMO_GENERAL - 1;
  note.lines = {"Relayed from the network.", "", "--- Remote hub"};
  ReplyPacket rep(DEMO_PACKET_ID);
  rep.add(note);
  hub.dir.write("remote.rep", replyArchive({{DEMO_PACKET_ID + ".MSG", rep.msg()}}));
  // Header count before both uploads; the two new replies must come right after it.
  const auto before = hub.headers(DEMO_GENERAL).size();

  std::string saidNina, saidRemote;
  // Both nodes run at once. Each thread writes only its own string, and the strings are read only
  // after both joins.
  std::thread first([&] {
    saidNina = node(NINA_LOGIN, {"exchange", "upload-first", "upper", "pasv", hub.file("nina.rep"),
                                 hub.file("nina.qwk")});
  });
  std::thread second([&] {
    saidRemote = node(REMOTE_LOGIN, {"exchange", "upload-first", "lower", "epsv",
                                     hub.file("remote.rep"), hub.file("remote.qwk")});
  });
  first.join();
  second.join();
  EXPECT_NE(saidNina.find("stor 226"), std::string::npos) << saidNina;
  EXPECT_NE(saidRemote.find("stor 226"), std::string::npos) << saidRemote;
  waitForExchanges(2);
  const std::vector<std::string> lines = exchangeLines();
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("1 reply posted"), std::string::npos) << line;
    EXPECT_NE(line.find("DEMOHUB.QWK collected"), std::string::npos) << line;
  }
  const auto headers = hub.headers(DEMO_GENERAL);
  // Exactly two new headers. Which import runs first is not fixed, so the authors are sorted
  // before comparing.
  ASSERT_EQ(headers.size(), before + 2);
  std::vector<std::string> authors = {headers[before].from(), headers[before + 1].from()};
  std::sort(authors.begin(), authors.end());
  EXPECT_EQ(authors, (std::vector<std::string>{NINA_NAME, REMOTE_HUB_NAME}));
}

// One account by FTP while the same account is in the door (a local call
// bringing the same reply packet): the reply is posted once.
TEST_F(FtpExchange, TheSameAccountByFtpAndInTheDoorPostsOnce) {
  serve();
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const QwkPacket packet = hub.storedPacket(NINA_NAME);
  ASSERT_TRUE(packet.unpacked);
  const CallerReplies replies = answer(packet);
  ASSERT_FALSE(replies.archive.empty());
  hub.dir.write("nina.rep", replies.archive);
  // The local call's reader directory holds the same reply archive as the FTP upload.
  fs::create_directories(hub.file("reader"));
  hub.dir.write("reader/DEMOHUB.REP", replies.archive);
  const auto before = hub.headers(DEMO_GENERAL).size();

  int door = -1;
  std::string said;
  // localCall returns the door's exit code; it runs alongside the FTP session.
  std::thread doorThread([&] { door = hub.localCall(NINA_NAME, hub.file("reader")); });
  std::thread ftpThread([&] {
    said = node(NINA_LOGIN, {"exchange", "upload-first", "upper", "pasv", hub.file("nina.rep"),
                             hub.file("nina.qwk")});
  });
  doorThread.join();
  ftpThread.join();
  EXPECT_EQ(door, 0) << hub.doorConsole();
  EXPECT_NE(said.find("stor 226"), std::string::npos) << said;
  waitForExchanges(1);
  // One new header, not two, although the same reply arrived by both routes.
  EXPECT_EQ(hub.headers(DEMO_GENERAL).size(), before + 1) << hub.read("VARNOK.LOG");
}

// Bad input gets a clear answer and harms nothing: a wrong password, names
// other than the reply packet, paths outside the folder, a second session.
TEST_F(FtpExchange, BadRequestsAreRefusedAndHarmNothing) {
  serve();
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  // Launched directly instead of through node() so that a different password can be passed.
  bin_testing::Launch launch;
  launch.argv = {"python3",  hub.file("node.py"), "127.0.0.1", std::to_string(port),
                 NINA_LOGIN, "wrong password",    "exchange"};
  const ProgramRun wrong = bin_testing::run(launch, PROGRAM_SECONDS);
  // ftplib's permanent error is printed as "login 530 ...".
  EXPECT_NE(wrong.output.find("login 530"), std::string::npos) << wrong.output << wrong.errors;

  const std::string said = node(NINA_LOGIN, {"hostile"});
  for (const char* command :
       {"STOR other.txt", "STOR sub/DEMOHUB.REP", "RETR ../../VARNOK.DAT", "RETR /etc/passwd",
        "DELE DEMOHUB.QWK", "MKD x", "RNFR DEMOHUB.QWK", "SITE CHMOD 777 DEMOHUB.QWK"}) {
    // The script prints each command followed by a space and then either the reply code or
    // "allowed". The character after that space must be '5'; for example, "MKD x 550" passes,
    // while "MKD x allowed" gives 'a' and fails.
    const std::size_t at = said.find(std::string(command) + " ");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said[at + std::string(command).size() + 1], '5') << said.substr(at, 60);
  }
  // The second login of the same account, made while the first session is still open, must be
  // refused with this text.
  EXPECT_NE(said.find("second 530 Only one session at a time"), std::string::npos) << said;
  // By this point two exchange lines are expected in the log.
  waitForExchanges(2);
  // The packet was put in place at login and is still there, whole.
  EXPECT_FALSE(findFile(hub.file(ninasFolder()), "DEMOHUB.QWK").empty());
  // The refused STOR of other.txt must not have created the file in Nina's folder.
  EXPECT_FALSE(fs::exists(hub.file(ninasFolder() + "/other.txt")));
}

// SFTP with a key, by OpenSSH's sftp in batch mode: the same exchange.
TEST_F(FtpExchange, SftpWithAKeyExchangesTheSame) {
  // The module check runs only when the client tools are present, so the first reason found is the
  // one reported.
  std::string reason = bin_testing::missing({"sftp", "ssh-keygen"}, "openssh-client");
  std::error_code error;
  if (reason.empty() && !fs::exists("/usr/lib/proftpd/mod_sftp.so", error)) {
    reason = "proftpd's mod_sftp.so is missing (Debian: proftpd-mod-crypto)";
  }
  if (!reason.empty()) GTEST_SKIP() << reason;
  bin_testing::Launch keygen;
  // An RSA key with an empty passphrase (-N ""), so sftp in batch mode can use it without a
  // prompt.
  keygen.argv = {"ssh-keygen", "-q", "-t", "rsa", "-b",
                 "2048",       "-N", "",   "-f",  hub.file("node_key")};
  ASSERT_EQ(bin_testing::run(keygen, PROGRAM_SECONDS).exitCode, 0);
  // The public key is attached to Nina's login before serve() writes the configuration.
  const ProgramRun keyed =
      hub.hubtool({"exchange", "passwd", NINA_LOGIN, "--key", hub.file("node_key.pub")});
  ASSERT_EQ(keyed.exitCode, 0) << keyed.errors;
  serve({"--sftp"});
  // Waits up to about 30 seconds for the SFTP port. There is no assert after the loop; the first
  // sftp run fails instead if the port never accepts.
  for (int waited = 0; waited < 300 && !accepts(sftpPort); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const std::string stored = hub.read(hub.storedPacketName(NINA_NAME));

  fs::create_directories(hub.file("sftp"));
  hub.dir.write("sftp/get", "get DEMOHUB.QWK\n");
  bin_testing::Launch sftp;
  // Commands come from the -b batch file. The host key is neither checked nor recorded, and
  // BatchMode rules out prompts.
  sftp.argv = {"sftp",
               "-b",
               hub.file("sftp/get"),
               "-i",
               hub.file("node_key"),
               "-P",
               std::to_string(sftpPort),
               "-o",
               "StrictHostKeyChecking=no",
               "-o",
               "UserKnownHostsFile=/dev/null",
               "-o",
               "BatchMode=yes",
               NINA_LOGIN + "@127.0.0.1"};
  // sftp runs in hub/sftp, so `get` writes DEMOHUB.QWK there and `put` reads DEMOHUB.REP from
  // there.
  sftp.directory = hub.file("sftp");
  ProgramRun run = bin_testing::run(sftp, PROGRAM_SECONDS);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << hub.read("EXCHANGE/sftp.log");
  std::string line = waitForExchanges(1);
  EXPECT_NE(line.find("by sftp"), std::string::npos) << line;
  EXPECT_NE(line.find("DEMOHUB.QWK collected"), std::string::npos) << line;
  TempDir received;
  // Copied into a fresh directory for answerReceived, which compares the packet with `stored`.
  fs::copy_file(hub.file("sftp/DEMOHUB.QWK"), received.file("DEMOHUB.QWK"));
  const CallerReplies replies = answerReceived(received, stored);
  ASSERT_FALSE(replies.archive.empty());

  hub.dir.write("sftp/DEMOHUB.REP", replies.archive);
  hub.dir.write("sftp/put", "put DEMOHUB.REP\n");
  // argv[2] is the batch file after "-b"; the same launch is reused for the upload.
  sftp.argv[2] = hub.file("sftp/put");
  const BoardState before = hub.state();
  run = bin_testing::run(sftp, PROGRAM_SECONDS);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  line = waitForExchanges(2);
  EXPECT_NE(line.find("1 reply posted"), std::string::npos) << line;
  EXPECT_NE(expectOnlyPosted(hub, before, replies.accepted), 0);
}

}  // namespace
