#pragma once

#include <QtGlobal>

namespace TestPorts {

// A port that nothing listens on (TCP) or is bound to (UDP) right now and that no other test program (nor another
// call in this one) is handed: it lies below the kernel's ephemeral range, so no outgoing
// connection or listen(0) takes it before its listener binds, and it stays claimed by a lock
// file in /tmp/corven-test-ports until this program ends. Should all tries fail, an
// ephemeral port that is free now.
quint16 claimFreePort();
// Claims a fixed port for the rest of this program with the same lock file; false while another
// test program holds it.
bool claimPort(quint16 port);

} // namespace TestPorts
