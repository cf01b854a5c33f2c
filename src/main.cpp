#include <span>

#include "lib.hpp"

int main(int argc, char** argv) {
    return vtx::app_main(std::span<char*>(argv, static_cast<std::size_t>(argc)));
}
