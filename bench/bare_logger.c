/* The bare logger: what the headless logger does, with nothing around it.
 * Once a second it reads the meter on DEVICE with libmodbus as the logger's
 * line does (the 8 input registers, then both relays in one request, each
 * after a flush of the input; the 16 holding registers every tenth second)
 * and commits one record with its position row into a SQLite file in WAL
 * mode with synchronous=FULL, until SIGTERM. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <modbus.h>
#include <sqlite3.h>

/* Everything runs in one thread: main opens the port and the database, prepares two statements and
   then repeats read, bind, commit and sleep until a signal sets the flag. The pv_data table works
   as a ring of 65500 ids, and the row in sl_void carries the id last written. A failing exec ends
   the program; a failed insert or update is printed and the loop goes on. */
static volatile sig_atomic_t stopping = 0;

static void onTerm(int sig)
{
    (void)sig;
    stopping = 1;
}

static void exec(sqlite3* db, const char* sql)
{
    char* error = NULL;
    if (sqlite3_exec(db, sql, NULL, NULL, &error) != SQLITE_OK) {
        fprintf(stderr, "bare_logger: %s: %s\n", sql, error);
        exit(1);
    }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bare_logger DEVICE DATABASE\n");
        return 2;
    }
    signal(SIGTERM, onTerm);
    signal(SIGINT, onTerm);
    modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) == -1 || modbus_connect(ctx) == -1) {
        fprintf(stderr, "bare_logger: %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    sqlite3* db = NULL;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK)
        return 1;
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=FULL");
    exec(db, "CREATE TABLE IF NOT EXISTS pv_data (w_id INTEGER, w_date REAL, w_time REAL,"
             " v0 REAL, v1 REAL, v2 REAL, v3 REAL, v4 REAL, v5 REAL, v6 REAL, v7 REAL, v8 REAL,"
             " v9 REAL, v10 REAL, v11 REAL, v12 REAL, v13 REAL, v14 REAL, v15 REAL, v16 REAL,"
             " v17 REAL, v18 REAL, v19 REAL, v20 REAL, v21 REAL, v22 REAL, v23 REAL, v24 REAL,"
             " v25 REAL)");
    exec(db, "CREATE UNIQUE INDEX IF NOT EXISTS pv_id ON pv_data (w_id)");
    exec(db, "CREATE TABLE IF NOT EXISTS sl_void (a INTEGER, b INTEGER, c INTEGER)");
    /* The UPDATE below has no WHERE and needs a row to change; NOT EXISTS adds it once, so a
       restart on the same file keeps the one row. */
    exec(db, "INSERT INTO sl_void SELECT 0, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM sl_void)");
    sqlite3_stmt* insert = NULL;
    sqlite3_stmt* position = NULL;
    /* With the unique index on w_id, OR REPLACE lets a reused id overwrite its old record. */
    sqlite3_prepare_v2(
        db,
        "INSERT OR REPLACE INTO pv_data VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
        "?,?,?,?,?,?,?,?,?,?)",
        -1, &insert, NULL);
    sqlite3_prepare_v2(db, "UPDATE sl_void SET a = ?, b = ?, c = ?", -1, &position, NULL);

    /* Kept outside the loop because holding is read only in rounds 0, 10, 20 and so on, yet goes
       into every record. */
    uint16_t input[8] = {0}, holding[16] = {0};
    uint8_t relays[2] = {0};
    long round = 0, id = 0;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stopping) {
        /* Drops bytes left from an earlier reply, so they can't be taken for the start of the next
           one. */
        modbus_flush(ctx);
        modbus_read_input_registers(ctx, 0, 8, input);
        if (round % 10 == 0) {
            modbus_flush(ctx);
            modbus_read_registers(ctx, 0, 16, holding);
        }
        modbus_flush(ctx);
        modbus_read_input_bits(ctx, 0, 2, relays);
        const time_t now = time(NULL);
        /* Runs from 1 to 65500 and wraps: 65499 gives 65500, then 65500 gives 1. */
        id = id % 65500 + 1;
        sqlite3_bind_int64(insert, 1, id);
        /* 194400 s is 2 whole days and 21600 s, stored as 25571.0 and 0.25. */
        sqlite3_bind_double(insert, 2, 25569.0 + (double)(now / 86400));
        sqlite3_bind_double(insert, 3, (double)(now % 86400) / 86400.0);
        /* The bounds follow the array sizes 8, 16 and 2: k = 23 takes holding[15], k = 24
           relays[0]. */
        for (int k = 0; k < 26; ++k)
            sqlite3_bind_double(insert, 4 + k,
                                k < 8    ? input[k]
                                : k < 24 ? holding[k - 8]
                                         : relays[k - 24]);
        sqlite3_bind_int64(position, 1, id);
        sqlite3_bind_int64(position, 2, id);
        sqlite3_bind_int64(position, 3, 12);
        exec(db, "BEGIN");
        /* The || skips the update when the insert fails, so the position never names a record that
           wasn't written. */
        if (sqlite3_step(insert) != SQLITE_DONE || sqlite3_step(position) != SQLITE_DONE)
            fprintf(stderr, "bare_logger: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(insert);
        sqlite3_reset(position);
        exec(db, "COMMIT");
        ++round;
        ++next.tv_sec;
        while (!stopping && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR)
            ;
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(position);
    sqlite3_close(db);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
