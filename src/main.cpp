#include "shell/run_app.hpp"

int main(int argc, char** argv) {
  velkor_tarvo::shell::run_app(argc, argv);
}
