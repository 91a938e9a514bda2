// The SQL Server path of the odbc backend without a SQL Server: what a user sees when the
// server cannot be reached. (Statements are exercised against PostgreSQL in tests/.)
#include "database/odbc/odbc_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace db::odbc {
namespace {

bool FreeTdsInstalled() {
  return std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so") ||
         std::filesystem::exists("/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so");
}

// A loopback listener that accepts connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string ConnectError(const std::string& text, int timeout_s) {
  try {
    OpenOdbcConnection(ConnectionString::Parse(text), timeout_s);
  } catch (const Error& e) {
    return e.what();
  }
  return "connected";
}

TEST(OdbcConnectTest, SqlServerThatRefusesNamesTheServer) {
  if (!FreeTdsInstalled()) GTEST_SKIP() << "the FreeTDS ODBC driver (tdsodbc) is not installed";
  int port = 0;
  {
    SilentListener probe;  // a port that was free a moment ago and is closed now
    port = probe.port();
  }
  std::string message = ConnectError(
      "Provider=SQLOLEDB.1;Password=secret;User ID=sa;"
      "Initial Catalog=DEZ_AD;Data Source=127.0.0.1," +
          std::to_string(port),
      5);
  EXPECT_NE(message.find("cannot connect to SQL Server '127.0.0.1," + std::to_string(port) +
                         "' database 'DEZ_AD'"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

TEST(OdbcConnectTest, SilentServerFailsWithinTheConnectTimeout) {
  if (!FreeTdsInstalled()) GTEST_SKIP() << "the FreeTDS ODBC driver (tdsodbc) is not installed";
  SilentListener server;
  ASSERT_NE(server.port(), 0);
  const auto start = std::chrono::steady_clock::now();
  std::string message =
      ConnectError("Provider=SQLOLEDB.1;User ID=sa;Password=x;Data Source=127.0.0.1," +
                       std::to_string(server.port()),
                   1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_NE(message.find("cannot connect"), std::string::npos) << message;
  // Bounded by the connect time-out, not by the operating system's TCP time-outs.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
}

TEST(OdbcConnectTest, IntegratedSecurityFailureExplainsKerberos) {
  if (!FreeTdsInstalled()) GTEST_SKIP() << "the FreeTDS ODBC driver (tdsodbc) is not installed";
  SilentListener server;
  std::string message =
      ConnectError("Provider=SQLOLEDB.1;Initial Catalog=DEZ_AD;Data Source=127.0.0.1," +
                       std::to_string(server.port()) + ";Integrated Security=SSPI",
                   1);
  EXPECT_NE(message.find("Kerberos"), std::string::npos) << message;
}

TEST(OdbcConnectTest, UnknownDataSourceIsAClearError) {
  std::string message = ConnectError("Provider=ODBC;DSN=no-such-repair-dsn", 2);
  EXPECT_NE(message.find("DSN 'no-such-repair-dsn'"), std::string::npos) << message;
  EXPECT_NE(message.find("IM002"), std::string::npos) << message;
}

}  // namespace
}  // namespace db::odbc
