/*
 * Passes the arguments to runHelper; its result is the exit status.
 */
#include "TarnTunnelHelper/HelperMain.h"

int main(int argc, char **argv)
{
    return tarn::helper::runHelper(argc, argv);
}
