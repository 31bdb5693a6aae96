// The libpcap of the dispatcher's fuzz executable: the interfaces set by Fake_Pcap_Set_Devices,
// nothing to receive, and every frame sent counted and dropped. The tests' scripted libpcap keeps
// each sent frame for inspection; over millions of inputs that record would grow without end and
// make every input look like a leak to the fuzzer's leak check.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_pcap.h"

struct pcap {
    char error[PCAP_ERRBUF_SIZE] = {};
};

namespace {

std::vector<std::string> g_devices;
unsigned long g_sent = 0;

pcap *New_Handle(const char *name, char *errbuf)
{
    for (const std::string &d : g_devices)
        if (name != nullptr && d == name) return new pcap();
    if (errbuf != nullptr) snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: No such device exists", name != nullptr ? name : "");
    return nullptr;
}

}  // namespace

void Fake_Pcap_Reset(void)
{
    g_devices.clear();
    g_sent = 0;
}

void Fake_Pcap_Set_Devices(const std::vector<std::string> &names) { g_devices = names; }

extern "C" {

int pcap_findalldevs(pcap_if_t **alldevs, char *errbuf)
{
    (void)errbuf;
    *alldevs = nullptr;
    pcap_if_t **tail = alldevs;
    for (const std::string &name : g_devices) {
        auto *d = static_cast<pcap_if_t *>(calloc(1, sizeof(pcap_if_t)));
        d->name = strdup(name.c_str());
        *tail = d;
        tail = &d->next;
    }
    return 0;
}

void pcap_freealldevs(pcap_if_t *alldevs)
{
    while (alldevs != nullptr) {
        pcap_if_t *next = alldevs->next;
        free(alldevs->name);
        free(alldevs);
        alldevs = next;
    }
}

pcap_t *pcap_create(const char *source, char *errbuf) { return New_Handle(source, errbuf); }
int pcap_set_snaplen(pcap_t *, int) { return 0; }
int pcap_set_promisc(pcap_t *, int) { return 0; }
int pcap_set_immediate_mode(pcap_t *, int) { return 0; }
int pcap_set_timeout(pcap_t *, int) { return 0; }
int pcap_activate(pcap_t *) { return 0; }
int pcap_setnonblock(pcap_t *, int, char *) { return 0; }
int pcap_set_buffer_size(pcap_t *, int) { return 0; }
int pcap_compile(pcap_t *, struct bpf_program *fp, const char *, int, bpf_u_int32)
{
    fp->bf_len = 0;
    fp->bf_insns = nullptr;
    return 0;
}
int pcap_setfilter(pcap_t *, struct bpf_program *) { return 0; }
void pcap_freecode(struct bpf_program *) {}
int pcap_stats(pcap_t *, struct pcap_stat *ps)
{
    *ps = {};
    return 0;
}
int pcap_get_selectable_fd(pcap_t *) { return PCAP_ERROR; }
int pcap_next_ex(pcap_t *, struct pcap_pkthdr **, const u_char **) { return 0; }

int pcap_sendpacket(pcap_t *p, const u_char *buf, int size)
{
    if (p == nullptr || buf == nullptr || size <= 0) abort();  // the link never sends without a frame
    g_sent++;
    return 0;
}

char *pcap_geterr(pcap_t *p) { return p->error; }
void pcap_close(pcap_t *p) { delete p; }

}  // extern "C"
