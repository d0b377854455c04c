/* bench_lines_bare: the bare baseline of a logger on lines of meters, in C
 * with libmodbus and the SQLite C API only. One thread per line stores one
 * record per meter and second, each in the meter's own file (one WAL commit
 * with synchronous=FULL each), with the meter's last readings, and spends
 * the rest of the second polling its meters in turn, each at most once a
 * second (input registers 1..8, both relays in one request, the 16
 * parameters every tenth poll): a line of more meters than its wire carries
 * in a second goes on with its round in the next, and every meter still has
 * its record each second, as the logger's have.
 *
 * usage: bench_lines_bare PORTS_DIR OUT_DIR LINES METERS_PER_LINE [COMMIT_EVERY [MQTT_PORT]]
 * Line k (1..LINES) is PORTS_DIR/com<k>, its meters at addresses
 * 1..METERS_PER_LINE; a PORTS_DIR of tcp:HOST:PORT is a Modbus TCP gateway
 * instead, each line a connection of its own to it (unit id = address).
 * COMMIT_EVERY (default 1) records of a meter go in one transaction. With
 * MQTT_PORT each record is also published, QoS 1, as a JSON object, through
 * one libmosquitto connection to 127.0.0.1:MQTT_PORT that every line shares.
 * Runs until SIGTERM. */
#include <modbus/modbus.h>
#include <mosquitto.h>
#include <sqlite3.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Each thread owns its serial context, database handles and statements, so the threads share only
   the stop flag and need no lock. main checks the counts, fills one struct line per thread and
   starts run_line, which opens a file per meter through open_file and then polls, stores and
   sleeps in rounds. A signal just sets the flag; each thread sees it at its next test, closes what
   it opened and ends, and main returns once it has joined them all. */
#define MAX_METERS 64
#define READINGS 26

static volatile sig_atomic_t stopping = 0;

static void on_signal(int sig)
{
    (void)sig;
    stopping = 1;
}

struct line {
    char device[512];
    char out[512];
    int number;
    int meters;
    int commit_every;
    struct mosquitto* mqtt; /* shared by the lines; NULL: no publishing */
};

static sqlite3* open_file(const char* path, sqlite3_stmt** insert)
{
    sqlite3* db = NULL;
    if (sqlite3_open(path, &db) != SQLITE_OK)
        return NULL;
    char columns[1024] = "w_id INTEGER, w_date REAL, w_time REAL";
    char marks[256] = "?, ?, ?";
    for (int k = 0; k < READINGS; ++k) {
        char c[16];
        snprintf(c, sizeof c, ", v%d REAL", k);
        strcat(columns, c);
        strcat(marks, ", ?");
    }
    char sql[2048];
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", NULL, NULL, NULL);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", NULL, NULL, NULL);
    snprintf(sql, sizeof sql, "CREATE TABLE IF NOT EXISTS pv_data (%s)", columns);
    sqlite3_exec(db, sql, NULL, NULL, NULL);
    sqlite3_exec(db, "CREATE UNIQUE INDEX IF NOT EXISTS pv_data_w_id ON pv_data (w_id)", NULL, NULL,
                 NULL);
    /* The INSERT names no columns, so marks needs one ? per column: 3 + 26 = 29. */
    snprintf(sql, sizeof sql, "INSERT INTO pv_data VALUES (%s)", marks);
    sqlite3_prepare_v2(db, sql, -1, insert, NULL);
    return db;
}

static void* run_line(void* arg)
{
    struct line* l = arg;
    modbus_t* ctx = NULL;
    if (strncmp(l->device, "tcp:", 4) == 0) {
        char host[256];
        snprintf(host, sizeof host, "%s", l->device + 4);
        char* colon = strrchr(host, ':');
        if (colon) {
            *colon = '\0';
            ctx = modbus_new_tcp(host, atoi(colon + 1));
        }
    } else {
        ctx = modbus_new_rtu(l->device, 9600, 'N', 8, 1);
    }
    if (!ctx || modbus_connect(ctx) == -1) {
        fprintf(stderr, "bench_lines_bare: cannot open %s\n", l->device);
        return NULL;
    }
    modbus_set_response_timeout(ctx, 0, 500000);
    sqlite3* db[MAX_METERS];
    sqlite3_stmt* insert[MAX_METERS];
    for (int m = 0; m < l->meters; ++m) {
        char path[700];
        snprintf(path, sizeof path, "%s/line%d-%d.db", l->out, l->number, m + 1);
        db[m] = open_file(path, &insert[m]);
    }
    uint16_t input[MAX_METERS][8] = {{0}}, params[16];
    uint8_t relays[MAX_METERS][2] = {{0}};
    long polls[MAX_METERS] = {0};
    int turn = 0; /* the meter polled next */
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long id = 0;
    for (long second = 0; !stopping; ++second) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const double days = (double)now.tv_sec / 86400.0 + 25569.0;
        for (int m = 0; m < l->meters && !stopping; ++m) {
            sqlite3_stmt* q = insert[m];
            const int opens = second % l->commit_every == 0;
            const int closes = second % l->commit_every == l->commit_every - 1;
            if (opens)
                sqlite3_exec(db[m], "BEGIN IMMEDIATE", NULL, NULL, NULL);
            sqlite3_bind_int64(q, 1, ++id);
            sqlite3_bind_double(q, 2, (double)(long)days);
            sqlite3_bind_double(q, 3, days - (double)(long)days);
            for (int k = 0; k < READINGS; ++k)
                sqlite3_bind_double(q, 4 + k, k < 8 ? input[m][k] : k < 10 ? relays[m][k - 8] : 0);
            sqlite3_step(q);
            sqlite3_reset(q);
            if (closes)
                sqlite3_exec(db[m], "COMMIT", NULL, NULL, NULL);
            if (l->mqtt) {
                const uint16_t* in = input[m];
                char topic[64], payload[512];
                snprintf(topic, sizeof topic, "bare/line%d-%d/record", l->number, m + 1);
                const int n = snprintf(
                    payload, sizeof payload,
                    "{\"time\":\"%ld\",\"slot\":%ld,\"measured\":%u,\"retransmission\":%u,"
                    "\"frequency\":%u,\"input4\":%u,\"input5\":%u,\"input6\":%u,\"input7\":%u,"
                    "\"input8\":%u,\"measured_value\":%.1f,\"unit\":\"V\",\"relay1\":\"%s\","
                    "\"relay2\":\"%s\",\"link\":\"ok\"}",
                    (long)now.tv_sec, id, in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7],
                    in[0] / 10.0, relays[m][0] ? "closed" : "open",
                    relays[m][1] ? "closed" : "open");
                mosquitto_publish(l->mqtt, NULL, topic, n, payload, 1, false);
            }
        }
        next.tv_sec += 1;
        /* The rest of the second: at most one round of polls. */
        for (int done = 0; done < l->meters && !stopping; ++done) {
            struct timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            if (t.tv_sec > next.tv_sec || (t.tv_sec == next.tv_sec && t.tv_nsec >= next.tv_nsec))
                break;
            const int m = turn;
            turn = (turn + 1) % l->meters;
            modbus_set_slave(ctx, m + 1);
            modbus_read_input_registers(ctx, 0, 8, input[m]);
            modbus_read_input_bits(ctx, 0, 2, relays[m]);
            if (polls[m]++ % 10 == 0)
                modbus_read_registers(ctx, 0, 16, params);
        }
        while (!stopping && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
    }
    for (int m = 0; m < l->meters; ++m) {
        if (!sqlite3_get_autocommit(db[m]))
            sqlite3_exec(db[m], "COMMIT", NULL, NULL, NULL);
        sqlite3_finalize(insert[m]);
        sqlite3_close(db[m]);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 7) {
        fprintf(stderr, "usage: bench_lines_bare PORTS_DIR OUT_DIR LINES METERS_PER_LINE "
                        "[COMMIT_EVERY [MQTT_PORT]]\n");
        return 2;
    }
    const int lines = atoi(argv[3]);
    const int meters = atoi(argv[4]);
    const int commit_every = argc > 5 ? atoi(argv[5]) : 1;
    if (lines < 1 || lines > 16 || meters < 1 || meters > MAX_METERS || commit_every < 1)
        return 2;
    struct mosquitto* mqtt = NULL;
    if (argc > 6) {
        mosquitto_lib_init();
        mqtt = mosquitto_new("bench-lines-bare", true, NULL);
        if (!mqtt || mosquitto_connect(mqtt, "127.0.0.1", atoi(argv[6]), 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mqtt) != MOSQ_ERR_SUCCESS) {
            fprintf(stderr, "bench_lines_bare: cannot reach the broker\n");
            return 1;
        }
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    struct line l[16];
    pthread_t threads[16];
    for (int k = 0; k < lines; ++k) {
        if (strncmp(argv[1], "tcp:", 4) == 0)
            snprintf(l[k].device, sizeof l[k].device, "%s", argv[1]);
        else
            snprintf(l[k].device, sizeof l[k].device, "%s/com%d", argv[1], k + 1);
        snprintf(l[k].out, sizeof l[k].out, "%s", argv[2]);
        l[k].number = k + 1;
        l[k].meters = meters;
        l[k].commit_every = commit_every;
        l[k].mqtt = mqtt;
        pthread_create(&threads[k], NULL, run_line, &l[k]);
    }
    for (int k = 0; k < lines; ++k)
        pthread_join(threads[k], NULL);
    if (mqtt) {
        mosquitto_disconnect(mqtt);
        mosquitto_loop_stop(mqtt, false);
        mosquitto_destroy(mqtt);
        mosquitto_lib_cleanup();
    }
    return 0;
}
