// Starts or stops the PostgreSQL cluster a test run shares: postgresql-cluster start|stop STATE_FILE
#include "PostgresCluster.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using qm::server::test::PostgresCluster;
  const std::string command = argc == 3 ? argv[1] : "";
  try {
    if (command == "start") {
      PostgresCluster().release(argv[2]);
      return 0;
    }
    if (command == "stop") {
      PostgresCluster::stopReleased(argv[2]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "postgresql-cluster: " << e.what() << '\n';
    return 1;
  }
  std::cerr << "usage: postgresql-cluster start|stop STATE_FILE\n";
  return 2;
}
