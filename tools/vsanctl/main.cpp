#include "run.hpp"

int main(int argc, char **argv)
{
    return vsanctl::run_vsanctl(argc, argv);
}
