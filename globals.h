#ifndef GLOBALS_H
#define GLOBALS_H

class ConnectDev;
class StoreDamRealData;

// The single module connection: created in main, never deleted.
extern ConnectDev *pConnectDev;
// The single recorder: created in main, deleted by the main window's destructor.
extern StoreDamRealData *pStoreDamRealData;

#endif // GLOBALS_H
