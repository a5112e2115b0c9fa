/*
 * Gives the two shared pointers their storage; both start out null.
 */
#include "globals.h"

ConnectDev *pConnectDev = nullptr;
StoreDamRealData *pStoreDamRealData = nullptr;
