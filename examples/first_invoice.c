/* One invoice along the main road, as docs/api.md describes the texts:
 * open the generation-1 disk, check the PIN, select the invoice type, lay an
 * invoice out by the type's template, issue it, read it back, check its long
 * code offline (and, given a proxy, through the proxy), close the disk.
 *
 *   first_invoice [TYPE [PROXY_HOST:PROXY_PORT]] <pin-file
 *
 * The PIN is the first line of standard input (never an argument, which
 * every user of the machine could read). TYPE defaults to 2. With
 * KAVRO_SKP_DISK_BUS=127.0.0.1:PORT the disk is one of skp-emulator's (PIN
 * 88888888); the proxy needs KAVRO_SKP_KEY_FILE. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "example_util.h"

/* ------------------------------------------------------------ the template */

struct item {
    unsigned type, text_units, record_bytes, conversion;
};

struct template_info {
    unsigned kind, count;
    struct item items[64];
    /* From the code (0x00), number (0x01), short (0xFE) and long (0xFF) items. */
    const struct item *code, *number, *short_code, *long_code;
};

static unsigned hex_byte(const char* p) {
    unsigned v = 0;
    sscanf(p, "%2x", &v);
    return v;
}

/* The template text of TC_QueryCurInvoTemp: head C0, 2 bytes of 4 x items,
 * kind, long-code flags, short-code flags; then 4 bytes per item. */
static int parse_template(const char* hex, struct template_info* t) {
    const size_t n = strlen(hex);
    unsigned k;
    memset(t, 0, sizeof *t);
    if (n < 12 || hex_byte(hex) != 0xC0) return 0;
    t->count = ((hex_byte(hex + 2) << 8) | hex_byte(hex + 4)) / 4;
    t->kind = hex_byte(hex + 6);
    if (t->count > 64 || 12 + 8 * (size_t)t->count > n) return 0;
    for (k = 0; k < t->count; ++k) {
        const char* p = hex + 12 + 8 * k;
        struct item* it = &t->items[k];
        it->type = hex_byte(p);
        it->text_units = hex_byte(p + 2);
        it->record_bytes = hex_byte(p + 4);
        it->conversion = hex_byte(p + 6);
        if (it->type == 0x00 && !t->code) t->code = it;
        if (it->type == 0x01 && !t->number) t->number = it;
        if (it->type == 0xFE && !t->short_code) t->short_code = it;
        if (it->type == 0xFF && !t->long_code) t->long_code = it;
    }
    return t->code && t->number;
}

static int is_field(const struct item* it) { return it->type < 0xFD; }
static unsigned kind_of(const struct item* it) { return it->conversion & 0xF0; }
static int converted(const struct item* it) { return (it->conversion & 0x08) != 0; }

/* Characters of a field in the invoice text and in the record read back. */
static size_t field_width(const struct item* it) {
    if (!converted(it) || kind_of(it) == 0x40) return 2u * it->record_bytes;
    if (kind_of(it) == 0x30) return it->text_units;
    return 2u * it->text_units;
}

static size_t short_chars(const struct template_info* t) {
    return t->short_code && t->short_code->record_bytes ? 2u * t->short_code->text_units : 0;
}

static size_t long_chars(const struct template_info* t) {
    const struct item* it = t->long_code;
    if (!it || !it->record_bytes || !it->text_units) return 0;
    return (2u * it->record_bytes / it->text_units + 1) * (it->text_units + 4u);
}

/* The detail's lead in the code-parameters item: by the template kind. */
static size_t code_param_offset(const struct template_info* t) {
    return t->kind == 1 ? 986 : t->kind == 2 ? 1480 : 0;
}

/* ------------------------------------------------------------ the invoice text */

/* The invoice's closing text (printable ASCII). */
static const char closing[] = "Thank you";

static void put(char* text, size_t* at, const char* s, size_t n) {
    memcpy(text + *at, s, n);
    *at += n;
}

static void fill(char* text, size_t* at, char c, size_t n) {
    memset(text + *at, c, n);
    *at += n;
}

/* A field's value: the disk puts in the code and number (zeros here); other
 * fields get a small value of their alphabet that fits their record bytes. */
static void put_field(char* text, size_t* at, const struct item* it) {
    const size_t w = field_width(it);
    if (w == 0) return;
    if (it->type <= 1) {
        fill(text, at, '0', w);
    } else if (!converted(it) || kind_of(it) == 0x40) {
        fill(text, at, '0', w - 1);
        put(text, at, "A", 1);
    } else if (kind_of(it) == 0x30) {
        const char* sample = "Widget";
        const size_t n = strlen(sample) < w ? strlen(sample) : w;
        put(text, at, sample, n);
        fill(text, at, ' ', w - n);
    } else {
        /* decimal, letters A-Z (zero is 'A'), base 36 */
        fill(text, at, kind_of(it) == 0x10 ? 'A' : '0', w - 1);
        put(text, at, kind_of(it) == 0x10 ? "B" : "7", 1);
    }
}

static void put_padded(char* text, size_t* at, const char* s, size_t width) {
    const size_t n = strlen(s);
    put(text, at, s, n);
    fill(text, at, ' ', width - n);
}

/* Lays the invoice text out (docs/api.md, layout invoice_text). Returns its
 * length, 0 when the template cannot take an invoice; *params_chars: the
 * characters of the code parameters' region (lead, parameters, detail). */
static size_t build_invoice(const struct template_info* t, unsigned type, const char* date, char* text,
                            size_t* params_chars) {
    char number[32];
    size_t at = 0, units = 0, record = 140, detail_at = 0, min_chars, pad = 0, k;
    int has_params = 0;

    put(text, &at, date, 8);
    fill(text, &at, '0', 12 + 72 + 12); /* head2, head3, head4 */
    sprintf(number, "%012lu", 144000000000ul + 1000ul * type + 1);
    put(text, &at, number, 12);
    put_padded(text, &at, "91110108MA01ABCDE1", 20); /* taxpayer1 */
    put_padded(text, &at, "0123456789ABCDEFGHIJ", 20);
    fill(text, &at, '0', 20); /* taxpayer3: none */
    fill(text, &at, '0', 72); /* middle1 */
    sprintf(number, "%04X", (unsigned)strlen(closing));
    put(text, &at, number, 4);
    fill(text, &at, '0', 12); /* middle2 */

    for (k = 0; k < t->count; ++k) {
        const struct item* it = &t->items[k];
        if (is_field(it)) {
            put_field(text, &at, it);
            units += it->text_units;
            record += it->record_bytes;
        } else if (it->type == 0xFD && !has_params) {
            has_params = 1;
            fill(text, &at, '0', code_param_offset(t));
            put(text, &at, "01000002", 8); /* code variant 1, 0000, code version 2 */
            detail_at = at;                /* the detail bytes go here */
            record += code_param_offset(t) / 2 + 4;
        }
    }
    for (k = 0; closing[k]; ++k) {
        sprintf(number, "%02X", (unsigned char)closing[k]);
        put(text, &at, number, 2);
    }
    record += strlen(closing);

    /* The length rule: at least 280 + 2 x the fields' text units characters,
     * and no record 64 or 65 bytes past a multiple of 512. */
    min_chars = 280 + 2 * units;
    if (at < min_chars) {
        if (!has_params) return 0;
        pad = (min_chars - at + 1) / 2;
    }
    if (has_params && ((record + pad) % 512 == 64 || (record + pad) % 512 == 65)) pad += 2;
    if (pad) {
        memmove(text + detail_at + 2 * pad, text + detail_at, at - detail_at);
        memset(text + detail_at, '0', 2 * pad);
        at += 2 * pad;
    }
    text[at] = '\0';
    *params_chars = has_params ? code_param_offset(t) + 8 + 2 * pad : 0;
    return at;
}

/* ------------------------------------------------------------ the road */

struct issued {
    char short_code[256], long_code[512], code[64], number[64], time[15];
};

/* The issue result: short code, long code, code, number, time of issue. */
static int split_result(const struct template_info* t, const char* r, struct issued* out) {
    const size_t s = short_chars(t), l = long_chars(t);
    const size_t c = 2u * t->code->text_units, n = 2u * t->number->text_units;
    if (strlen(r) != s + l + c + n + 14 || s >= sizeof out->short_code || l >= sizeof out->long_code ||
        c >= sizeof out->code || n >= sizeof out->number)
        return 0;
    memset(out, 0, sizeof *out);
    memcpy(out->short_code, r, s);
    memcpy(out->long_code, r + s, l);
    memcpy(out->code, r + s + l, c);
    memcpy(out->number, r + s + l + c, n);
    memcpy(out->time, r + s + l + c + n, 14);
    return 1;
}

/* The record read back (layout invoice_records): the fixed part as sent, the
 * issued code and number at their items, the codes at theirs, the closing
 * text at the end. */
static int record_matches(const struct template_info* t, const char* record, const char* sent,
                          size_t params_chars, const struct issued* is, const char* closing) {
    size_t at = 14 + 264, k; /* lead, status, length; then the fixed part */
    const size_t n = strlen(record);
    if (n < at || memcmp(record + 14, sent, 264 - 16) != 0) return 0; /* up to closing_length */
    for (k = 0; k < t->count; ++k) {
        const struct item* it = &t->items[k];
        size_t w = 0;
        if (at > n) return 0;
        if (is_field(it)) {
            w = field_width(it);
            if (it->type == 0x00 && strncmp(record + at, is->code, w) != 0) return 0;
            if (it->type == 0x01 && strncmp(record + at, is->number, w) != 0) return 0;
        } else if (it->type == 0xFE) {
            w = short_chars(t);
            if (strncmp(record + at, is->short_code, w) != 0) return 0;
        } else if (it->type == 0xFF) {
            w = long_chars(t);
            if (strncmp(record + at, is->long_code, w) != 0) return 0;
        } else if (it->type == 0xFD) {
            w = params_chars; /* as sent */
        }
        at += w;
    }
    return at + strlen(closing) == n && strcmp(record + at, closing) == 0;
}

/* The invoice types whose long code TC_CheckSKM knows, by length. */
static int checkable(unsigned type, size_t length) {
    switch (type) {
    case 2: case 9: return length == 144;
    case 3: return length == 180;
    case 4: case 7: return length == 112;
    case 5: return length == 190;
    default: return 0;
    }
}

/* The first line of standard input, without its line end. */
static int read_pin(char* pin, size_t size) {
    size_t n;
    if (fgets(pin, (int)size, stdin) == NULL) return 0;
    n = strcspn(pin, "\r\n");
    pin[n] = '\0';
    return n > 0;
}

int main(int argc, char** argv) {
    const unsigned type = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 2u;
    const char* proxy = argc > 2 ? argv[2] : NULL;
    char pin[64];
    size_t params_chars = 0;
    char* open_answer = buffer(KAVRO_SKP_MAX_OPEN_DISK_OUT);
    char* template_hex = buffer(KAVRO_SKP_MAX_QUERY_CUR_INVO_TEMP_OUT);
    char* text = buffer(65536);
    char* result = buffer(KAVRO_SKP_MAX_MAKEOUT_INVO_OUT);
    char* detail = NULL;
    char disk_number[13] = "";
    char date[9], key[160], check[KAVRO_SKP_MAX_CHECK_SKM_OUT];
    struct template_info t;
    struct issued is;
    int rc, failed = 0;
    time_t now = time(NULL);

    if (type == 0 || type > 255 || argc > 3) {
        fprintf(stderr, "usage: first_invoice [TYPE [PROXY_HOST:PROXY_PORT]] <pin-file\n");
        return 2;
    }
    if (!read_pin(pin, sizeof pin)) {
        fprintf(stderr, "first_invoice: no PIN on standard input\n");
        return 2;
    }
    strftime(date, sizeof date, "%Y%m%d", localtime(&now));

    /* 1. Open: the answer's first 12 characters are the disk number. */
    if ((rc = TC_OpenDisk(TC_DISK_GEN1, open_answer)) != TC_OK) {
        report("TC_OpenDisk", rc);
        return 1;
    }
    memcpy(disk_number, open_answer, 12);
    printf("opened       disk %s\n", disk_number);

    /* 2. The PIN: issuing needs it on the current open. */
    rc = TC_CheckPIN(TC_DISK_GEN1, pin);
    memset(pin, 0, sizeof pin);
    if (rc != TC_OK) {
        report("TC_CheckPIN", rc);
        failed = 1;
        goto close;
    }
    printf("PIN          checked\n");

    /* 3. The invoice type and its template. */
    if ((rc = TC_SelectInvoType((unsigned char)type)) != TC_OK) {
        report("TC_SelectInvoType", rc);
        failed = 1;
        goto close;
    }
    if ((rc = TC_QueryCurInvoTemp(template_hex)) != TC_OK || !parse_template(template_hex, &t)) {
        report("TC_QueryCurInvoTemp", rc);
        failed = 1;
        goto close;
    }
    printf("template     kind %u, %u items\n", t.kind, t.count);

    /* 4. Issue one invoice. */
    if (build_invoice(&t, type, date, text, &params_chars) == 0) {
        fprintf(stderr, "the template of type %u has no room for the invoice's length rule\n", type);
        failed = 1;
        goto close;
    }
    if ((rc = TC_MakeoutInvo(0, 0, text, result)) != TC_OK) {
        report("TC_MakeoutInvo", rc);
        failed = 1;
        goto close;
    }
    if (!split_result(&t, result, &is)) {
        fprintf(stderr, "TC_MakeoutInvo -> 0, but its result does not have the template's lengths\n");
        failed = 1;
        goto close;
    }
    printf("issued       code %s, number %s, at %s\n", is.code, is.number, is.time);
    if (is.long_code[0]) printf("long code    %s\n", is.long_code);

    /* 5. Read it back by its code and number. */
    snprintf(key, sizeof key, "%s%s0000", is.code, is.number);
    detail = buffer(KAVRO_SKP_MAX_READ_INVO_DETAIL_OUT);
    if ((rc = TC_ReadInvoDetail(0, 0, key, detail)) != TC_OK) {
        report("TC_ReadInvoDetail", rc);
        failed = 1;
        goto close;
    }
    if (!record_matches(&t, detail, text, params_chars, &is, closing)) {
        fprintf(stderr, "the record read back differs from the invoice issued\n");
        failed = 1;
        goto close;
    }
    printf("read back    %lu characters, as issued\n", (unsigned long)strlen(detail));

    /* 6. The long code: offline, then (given a proxy) through the proxy. */
    if (!is.long_code[0] || !checkable(type, strlen(is.long_code))) {
        printf("long code    none that TC_CheckSKM checks for type %u\n", type);
    } else if ((rc = TC_CheckSKM((unsigned char)type, is.long_code, check)) != 0) {
        fprintf(stderr, "TC_CheckSKM -> %d [%s]: the issued long code does not check\n", rc, check);
        failed = 1;
    } else {
        printf("long code    sound (TC_CheckSKM -> 0)\n");
    }
    if (proxy && is.long_code[0] && !failed) {
        char host[64];
        const char* colon = strrchr(proxy, ':');
        char* plain = buffer(KAVRO_SKP_MAX_VERIFY_LONG_SKM_OUT);
        if (!colon || (size_t)(colon - proxy) >= sizeof host) {
            fprintf(stderr, "the proxy is HOST:PORT, not %s\n", proxy);
            return 2;
        }
        memcpy(host, proxy, (size_t)(colon - proxy));
        host[colon - proxy] = '\0';
        TC_SetAddr(host, atoi(colon + 1));
        /* The date of issue, the disk, the seller's taxpayer number
         * (taxpayer3, none here) and the authority. */
        memcpy(date, is.time, 8);
        rc = TC_VerifyLongSKM("example", "00", disk_number, date, 1, "00000000000000000000", "144000000000",
                              is.long_code, template_hex, plain);
        if (rc != TC_OK) {
            report("TC_VerifyLongSKM", rc);
            failed = 1;
        } else {
            printf("proxy        opened the long code: %s\n", plain);
        }
        TC_DisconnectProxy();
        free(plain);
    }

close:
    /* 7. Close. */
    if ((rc = TC_CloseDisk(TC_DISK_GEN1)) != TC_OK) {
        report("TC_CloseDisk", rc);
        failed = 1;
    } else {
        printf("closed\n");
    }
    free(open_answer);
    free(template_hex);
    free(text);
    free(result);
    free(detail);
    return failed;
}
