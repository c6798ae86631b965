#pragma once

// What a connection (TIBDatabase) asks of the objects that use it and registered themselves with it:
// it knows them by this alone, never by their classes.
class TConnectionUser {
public:
    // The connection detaches: free every handle of the attachment (statements, cursors).
    virtual void ConnectionClosing() noexcept = 0;
    // The connection object goes: forget it.
    virtual void ConnectionGone() noexcept = 0;

protected:
    ~TConnectionUser() = default;
};
