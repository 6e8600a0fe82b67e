/*
 * Runs a private PostgreSQL server by calling its installed programs through the shell. The
 * constructor creates the folder root_, which holds the data, the socket and the logs, then runs
 * initdb and starts the server. CreateDatabase and Restart work on that running server, and the
 * destructor stops it before deleting the folder. Every command passes through Run, which picks
 * the user and collects the output.
 */
#include "service/PostgresCluster.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace service_test {

namespace fs = std::filesystem;

namespace {

// The newest installed server, as Debian lays it out.
std::string ServerBin() {
  std::string best;
  std::error_code ec;
  // With ec, a missing folder gives an empty loop instead of an exception, so the result stays
  // empty and Available returns false.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path bin = e.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && bin.string() > best) best = bin.string();
  }
  return best;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  // A single quote closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool PostgresCluster::Available() { return !ServerBin().empty(); }

int PostgresCluster::Run(const std::string& command, bool as_server_user) const {
  std::string full = command;
  if (as_server_user && geteuid() == 0) full = "runuser -u nobody -- " + command;
  // The outer shell opens the log, so the redirect works as the calling user even when the command
  // itself runs as nobody.
  return std::system((full + " >>" + Quote(root_ + "/commands.log") + " 2>&1").c_str());
}

PostgresCluster::PostgresCluster(Durability durability) : bin_(ServerBin()) {
  if (bin_.empty()) throw std::runtime_error("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)");
  std::string tmpl = (fs::temp_directory_path() / "tavi-pg-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  if (geteuid() == 0) {
    passwd* nobody = getpwnam("nobody");
    // mkdtemp opens the folder to its owner alone, so nobody must own it before initdb can write
    // there.
    if (!nobody || chown(root_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      throw std::runtime_error("cannot hand " + root_ + " to the user nobody");
    }
  }
  const std::string data = root_ + "/data";
  if (Run(Quote(bin_ + "/initdb") + " -D " + Quote(data) + " -U tavi -A trust -E UTF8 --locale=C --no-sync", true) != 0) {
    throw std::runtime_error("initdb failed; see " + root_ + "/commands.log");
  }
  // No TCP at all: the socket in the private folder is the only way in.
  settings_ = "-k " + root_ + " -c listen_addresses= -c max_connections=300";
  settings_ += durability == Durability::Throwaway ? " -c fsync=off -c synchronous_commit=off"
                                                   : " -c synchronous_commit=off -c shared_buffers=256MB";
  // -w waits until the server is ready, so CreateDatabase can connect as soon as the constructor
  // returns.
  if (Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(data) + " -l " + Quote(root_ + "/server.log") + " -w -o " +
              Quote(settings_) + " start",
          true) != 0) {
    throw std::runtime_error("pg_ctl start failed; see " + root_ + "/server.log");
  }
  started_ = true;
}

void PostgresCluster::Restart() {
  if (Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(root_ + "/data") + " -l " + Quote(root_ + "/server.log") +
              " -m fast -w -o " + Quote(settings_) + " restart",
          true) != 0) {
    throw std::runtime_error("pg_ctl restart failed; see " + root_ + "/server.log");
  }
}

PostgresCluster::~PostgresCluster() {
  // An immediate stop skips the final checkpoint, which is wasted work on data about to be
  // deleted.
  if (started_) Run(Quote(bin_ + "/pg_ctl") + " -D " + Quote(root_ + "/data") + " -m immediate -w stop", true);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string PostgresCluster::CreateDatabase() {
  std::string name = "tavi_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  // createdb is a client program and may run as root, so it needs no change of user.
  if (Run(Quote(bin_ + "/createdb") + " -h " + Quote(root_) + " -U tavi " + name, false) != 0) {
    throw std::runtime_error("createdb failed; see " + root_ + "/commands.log");
  }
  std::string host;
  // A slash would end the host part of the URL, so /tmp/x is written as %2Ftmp%2Fx.
  for (char c : root_) host += c == '/' ? std::string("%2F") : std::string(1, c);
  return "postgresql://" + host + "/" + name + "?user=tavi";
}

}  // namespace service_test
