/* modbus485: Modbus RTU over an RS-485 serial port, for the TR8420P meters.
 *
 * Every function takes 32-bit signed integers and returns one. Serial ports
 * by number are 1..255; ports 256..511 are bound to a device path or a Modbus
 * TCP gateway by OpenDevice_Modbus or OpenTcp_Modbus, and then every other
 * call works on them as on a numbered port. Meter addresses 1..247; register and input numbers
 * count from 1 (register n is wire address n - 1). A call blocks until the meter answers or the
 * link gives up, so it belongs on a thread that may wait: calls for one port must not overlap,
 * calls for different ports may run at once.
 *
 * Results: 0 means done, MB485_FAILED (-8888) means the call failed. A failed
 * read leaves its destination untouched. Get_1X_Bit1 returns the input's state
 * (0 or 1) or MB485_FAILED, which is never a state: a caller must not store it.
 * Refused without sending anything: a port that is not open or out of range,
 * an address outside 1..247 (0 would be a broadcast, which no meter answers),
 * a register, input or value out of range.
 *
 * Devices. Port N is the device that <data dir>/ports/comN links to whenever
 * that link exists (<data dir> is $XDG_DATA_HOME/tr8420p, by default
 * ~/.local/share/tr8420p). A link that names nothing, as an unplugged
 * adapter's /dev/serial/by-id name does, makes the port fail: OpenPort_Modbus
 * and every call return MB485_FAILED until the link names a device again,
 * and then the next call opens it. Only a port without a link is
 * /dev/ttyUSB(N-1) when that exists, else /dev/ttyS(N-1). A port whose link
 * comes to name another device is reopened on it; a device that vanishes
 * (EIO) is closed and reopened by a later call.
 *
 * Exclusive use. An open device is locked (flock) and set exclusive
 * (TIOCEXCL): while one program has it open, another program's
 * OpenPort_Modbus on it fails and leaves it closed.
 *
 * Timeouts. A request waits for the start of its reply for the wire time of
 * the request and of the longest reply, with the 3.5-character silence
 * between them, plus 800 ms for the meter's turnaround and 32 ms of adapter
 * latency: about 0.86 s at 19200 and 0.93 s at 4800 bit/s, so a meter that
 * answers 500 ms late is read at every baud rate. Inside a reply, characters
 * may be 20 ms plus 4 character times apart. After a request goes unanswered,
 * reads of that port fail at once for 1 s, so a silent meter costs one
 * timeout per second at most; writes are always tried on the wire, and an
 * answer to one ends the hold-off. The hold-off is kept per address, so
 * that a silent meter costs the other meters on its line nothing.
 *
 * Late replies. RTU has no transaction id, and a reply may come after its
 * request gave up. The input is flushed before every request, a reply must
 * fit its request (function, length, the echo of a write), and until the
 * meter answers again a frame that answers an earlier request is passed
 * over; a reply that may be a late one of an earlier request of the same
 * form is followed by one more response time of listening, and a second
 * reply, the meter's answer to this request, is taken instead. So a late
 * reply passes for no later request's answer (the exchange it falls into gets
 * its own reply, or fails) as long as the meter answers that request within
 * the timeout: a meter late twice in a row, with replies of the same form,
 * can give the second request the first one's reply.
 */
#ifndef MODBUS485_H
#define MODBUS485_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MB485_FAILED (-8888)

/* What a port's last call met, as GetLastError_Modbus gives it. */
#define MB485_ERR_NONE 0      /* done */
#define MB485_ERR_TIMEOUT 1   /* the meter did not answer (or is held silent after that) */
#define MB485_ERR_BADFRAME 2  /* a reply with a bad checksum, or one that fits no request */
#define MB485_ERR_EXCEPTION 3 /* the meter answered with an exception (e.g. a value it refuses) */
#define MB485_ERR_NODEVICE 4  /* the device is missing, unplugged or cannot be opened */
#define MB485_ERR_BUSY 5      /* another program holds the device */
#define MB485_ERR_REFUSED 6   /* refused before sending: port not open, bad address or value */

#ifndef MB485_EXPORT
#define MB485_EXPORT
#endif

/* Opens port 1..255 with baud code 0/1/2 (4800/9600/19200 bit/s) and parity
 * code 0/1/2 (none/odd/even), 8 data bits, 1 stop bit. Opening an open port
 * reopens it with the new settings. */
MB485_EXPORT int32_t OpenPort_Modbus(int32_t port, int32_t baud, int32_t parity);
MB485_EXPORT int32_t ClosePort_Modbus(int32_t port);

/* Input registers first..first+7 into dest[0..7], each a signed 16-bit value
 * widened to 32 bits (0xFFFF arrives as -1). */
MB485_EXPORT int32_t Get_3X_D8(int32_t port, int32_t address, int32_t first, int32_t* dest);
/* Holding registers first..first+15 into dest[0..15], signed as above. */
MB485_EXPORT int32_t Get_4X_D16(int32_t port, int32_t address, int32_t first, int32_t* dest);
/* Discrete input n: 0 or 1, or MB485_FAILED. */
MB485_EXPORT int32_t Get_1X_Bit1(int32_t port, int32_t address, int32_t input);
/* Writes holding register n. The value goes out as 16 bits (-3 as 0xFFFD); a
 * value that fits neither signed nor unsigned 16 bits is not sent. */
MB485_EXPORT int32_t Set_4X_D1(int32_t port, int32_t address, int32_t reg, int32_t value);
/* What port's last call met: one of MB485_ERR_*. ClosePort_Modbus resets it. */
MB485_EXPORT int32_t GetLastError_Modbus(int32_t port);

/* Binds port 256..511 to the serial device at path (a /dev/serial/by-id
 * name, say) and opens it as OpenPort_Modbus opens a numbered port. */
MB485_EXPORT int32_t OpenDevice_Modbus(int32_t port, const char* path, int32_t baud,
                                       int32_t parity);
/* Binds port 256..511 to the Modbus TCP gateway at host:tcpPort; the unit id
 * of each request is the meter's address. A gateway that cannot be reached,
 * or a connection that drops, is connected again by a later call. */
MB485_EXPORT int32_t OpenTcp_Modbus(int32_t port, const char* host, int32_t tcpPort);
/* Sets how long a request of port waits for its reply to start, in ms;
 * 0 goes back to the time chosen from the baud rate. */
MB485_EXPORT int32_t SetTimeout_Modbus(int32_t port, int32_t responseMs);
/* Discrete inputs first and first+1 into dest[0..1], 0 or 1 each, in one
 * request. */
MB485_EXPORT int32_t Get_1X_D2(int32_t port, int32_t address, int32_t first, int32_t* dest);

#ifdef __cplusplus
}
#endif

#endif
