/*
 * Hands the command line to `app_main` and exits with its result.
 */
#include <span>

#include "app/app.hpp"

int main(int argc, char** argv) {
    return vtx::app::app_main(std::span<char*>(argv, static_cast<std::size_t>(argc)));
}
