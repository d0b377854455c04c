/* modbus485: Modbus RTU over an RS-485 serial port, and Modbus TCP through a
 * gateway, for the TR8420P meters.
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
 * Devices. OpenPort_Modbus binds port N to what it names then: the device
 * that <data dir>/ports/comN links to when that link exists (<data dir> is
 * $XDG_DATA_HOME/tr8420p, by default ~/.local/share/tr8420p); only when no
 * link exists, ttyUSB(N-1) when that exists, else ttyACM(N-1) when that
 * exists (CDC adapters, CH9102, CH343), else ttyS(N-1), all in /dev.
 * The port stays bound to that until it is opened anew. A port opened
 * through its link fails (MB485_ERR_NODEVICE) while the link names nothing,
 * as an unplugged adapter's /dev/serial/by-id name does, or is gone, as when
 * the simulator ends or the data folder is moved; it never falls back to a
 * device of its own. Once the link names a device again the next call opens
 * it, and a link that comes to name another device is reopened on it; a
 * device that vanishes (EIO) is closed and reopened by a later call. A link
 * to something that is not a character device, or to one that takes no
 * terminal settings (a file, a folder, a FIFO, /dev/null), is never opened
 * for an exchange: MB485_ERR_NOTSERIAL.
 *
 * The environment variable TR8420P_DEVICE_DIR, read only by this library,
 * names another folder than /dev for the fallback names, so that tests can
 * put harmless lines in place of the machine's own serial ports.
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
 * reads of that meter fail at once until 900 ms after the request went out
 * (and for 20 ms after its wait ended at least), so a silent meter costs one
 * timeout per second at most, and a meter asked once a second is asked every
 * second; writes are always tried on the wire, and an answer to one ends the
 * hold-off. The hold-off is kept per address, so that a silent meter costs
 * the other meters on its line nothing.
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
 *
 * What the link cannot tell apart. A reply carries no mark of the request it
 * answers beyond its address, function and length (and a write's echo), so
 * two replies of the same form are told apart only by when they come, and
 * nothing here rests on wire timing alone. Hence:
 *  - a valid copy of a reply that arrives only after the next request of
 *    the same form has gone out (after the flush that precedes it, e.g. a
 *    copy 495-498 ms late on a 500 ms poll) is taken as that request's
 *    answer: its values are one reply old, and the meter's own answer, which
 *    follows, is flushed before the request after;
 *  - a meter that is always one reply behind gives every request the reply
 *    to the one before. Where the request before had another form (the poll
 *    reads input registers, holding registers, then both relays) its reply
 *    misfits and the call fails with MB485_ERR_WRONGREPLY; but a request
 *    that follows one of the same form (the second relay after the first,
 *    or any read repeated alone) takes the earlier reply without a sign.
 * Only after a request that went unanswered does the link listen past the
 * reply it takes for a second one (see above). All of this is kept per
 * meter: the unanswered requests of one address never make a wrong answer of
 * another address pass for a late reply.
 *
 * Gateways. A Modbus TCP request carries a transaction id of its own; a
 * reply is taken only with that transaction id and protocol id 0, and the
 * reply to an earlier request, to none of ours or of another protocol is
 * passed over (traced as late or unmatched) while the request waits. Frames
 * are told apart by the MBAP header's length; a reply that breaks off, or
 * whose length no frame can have, leaves the stream unframed, and the next
 * call connects anew. None of the serial line's late-reply rules apply.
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
#define MB485_ERR_BADFRAME 2  /* a reply with a bad checksum */
#define MB485_ERR_EXCEPTION 3 /* the meter answered with an exception (e.g. a value it refuses) */
#define MB485_ERR_NODEVICE 4  /* the device is missing, unplugged or cannot be opened */
#define MB485_ERR_BUSY 5      /* another program holds the device */
#define MB485_ERR_REFUSED 6   /* refused before sending: port not open, bad address or value */
#define MB485_ERR_NOTSERIAL 7 /* the port names a file, folder, FIFO or other non-serial device */
/* A whole reply whose checksum is right but which answers something else:
 * it comes from another address, carries another function code, or its
 * length or echo fits another request. */
#define MB485_ERR_WRONGREPLY 8
/* The meter started a reply that never became a whole frame: cut short, or
 * shorter than its own byte count says. */
#define MB485_ERR_BROKENFRAME 9
#define MB485_ERR_DENIED 10      /* the system does not let this program open the device */
#define MB485_ERR_CONNREFUSED 11 /* the gateway's host refused the connection: nothing listens */
#define MB485_ERR_UNREACHABLE 12 /* the gateway's host cannot be found or reached */
#define MB485_ERR_CONNLOST 13    /* the gateway closed or dropped the connection */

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
/* The meter's exception code (1..255, 3 for a value it refuses) when port's
 * last call met MB485_ERR_EXCEPTION, else 0. */
MB485_EXPORT int32_t GetLastException_Modbus(int32_t port);

/* Binds port 256..511 to the serial device at path (a /dev/serial/by-id
 * name, say) and opens it as OpenPort_Modbus opens a numbered port. */
MB485_EXPORT int32_t OpenDevice_Modbus(int32_t port, const char* path, int32_t baud,
                                       int32_t parity);
/* Binds port 256..511 to the Modbus TCP gateway at host:tcpPort; the unit id
 * of each request is the meter's address. A gateway that cannot be reached,
 * or a connection that drops, is connected again by a later call.
 * A host that begins with '/' is the path of a local (AF_UNIX) stream socket
 * that speaks Modbus TCP, as a running logger serves its lines; tcpPort is
 * then not used. Nothing listening on it fails with MB485_ERR_CONNREFUSED,
 * no socket at the path with MB485_ERR_NODEVICE, a dropped connection with
 * MB485_ERR_CONNLOST, and each is connected again by a later call. */
MB485_EXPORT int32_t OpenTcp_Modbus(int32_t port, const char* host, int32_t tcpPort);
/* Binds port 256..511 to a transparent serial server at host:tcpPort, which
 * carries the line's RTU frames over its TCP connection as they are (no MBAP
 * header): each reply ends by its length and checksum, and is checked as on
 * a serial line, late replies included. Connected again by a later call
 * when it cannot be reached or the connection drops. */
MB485_EXPORT int32_t OpenRtuOverTcp_Modbus(int32_t port, const char* host, int32_t tcpPort);
/* Sets how long a request of port waits for its reply to start, in ms;
 * 0 goes back to the time chosen from the baud rate. */
MB485_EXPORT int32_t SetTimeout_Modbus(int32_t port, int32_t responseMs);
/* Discrete inputs first and first+1 into dest[0..1], 0 or 1 each, in one
 * request. */
MB485_EXPORT int32_t Get_1X_D2(int32_t port, int32_t address, int32_t first, int32_t* dest);

/* The device port n is opened on, NUL-terminated into path (size bytes): a
 * serial device's path (the target of its ports/comN link, when it has one),
 * "host:port" of a gateway, or the path of a local socket. Gives the length, or MB485_FAILED for a
 * port that was never opened or a path that does not fit. */
MB485_EXPORT int32_t GetDevice_Modbus(int32_t port, char* path, int32_t size);

/* Tracing. Each frame that goes out or comes in is handed to the trace
 * function, on the thread that makes the call and while it runs, so the
 * function must return at once (copy the bytes, never wait). bytes hold the
 * whole frame as it went over the wire, checksum included (a gateway's
 * frames: unit id and PDU, without the TCP header); bytes[0] is the meter's
 * address. A trace with length 0 stands for no frame (MB485_TRACE_NOREPLY,
 * a frame cut short). */
#define MB485_TRACE_OUT 0       /* direction: to the meter */
#define MB485_TRACE_IN 1        /* direction: from the line */
#define MB485_TRACE_REQUEST 1   /* a request we sent */
#define MB485_TRACE_REPLY 2     /* the reply that answers it */
#define MB485_TRACE_EXCEPTION 3 /* an exception reply; bytes[2] is its code */
#define MB485_TRACE_BADCRC 4    /* a frame whose checksum is wrong */
/* A reply to an earlier request that had given up waiting for it: passed
 * over, or found in the input before a request and flushed. */
#define MB485_TRACE_LATE 5
#define MB485_TRACE_UNMATCHED 6 /* a whole frame that fits no request of ours */
#define MB485_TRACE_BROKEN 7    /* a reply that began and stopped before its end */
#define MB485_TRACE_NOREPLY 8   /* the request's wait ended without a reply */
/* A request that could not go out: the device cannot be opened, or the
 * gateway cannot be connected to or dropped the connection; bytes: the
 * request. */
#define MB485_TRACE_UNSENT 9
typedef void (*MB485_TraceFn)(void* context, int32_t port, int32_t direction, int32_t kind,
                              const uint8_t* bytes, int32_t length);
/* Installs fn (with context, passed back) for every port; a null fn ends
 * tracing. May be called while ports are in use; a frame being handed over
 * as it returns may still reach the function installed before. */
MB485_EXPORT int32_t SetTrace_Modbus(MB485_TraceFn fn, void* context);

#ifdef __cplusplus
}
#endif

#endif
