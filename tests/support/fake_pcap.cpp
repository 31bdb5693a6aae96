// The scripted libpcap (see fake_pcap.h). All script state sits behind one mutex; the
// inside-the-library counters are atomics so overlapping callers are seen, not serialised.
#include "fake_pcap.h"

#include <pcap/pcap.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Plays a scripted libpcap: tests load global state through the Fake_Pcap_ functions, and the
// pcap_ functions consume or record it. Creating a handle adds one record to g_opens, and the
// handle's index into that list is how later setter calls and the close reach the record. Received
// frames come from g_queue, then from the idle frame; sent frames go to g_sent and then to the
// responder. Receive, send, stats and close enter through Inside before taking the mutex, so
// overlapping calls and calls after a close are counted even though the script state itself is
// serialised.
struct pcap {
    size_t openIndex = 0;
    // Atomic because Inside and pcap_geterr read it without holding g_mutex.
    std::atomic<bool> closed{false};
    bool activated = false;
    std::atomic<int> inside{0};
    std::vector<uint8_t> frame;  // the last frame handed out, valid until the next receive
    struct pcap_pkthdr header = {};
    char error[PCAP_ERRBUF_SIZE] = {};
    std::string compiled;  // the expression of the last pcap_compile
};

namespace {

struct Queued {
    int result;
    std::vector<uint8_t> frame;
};

std::mutex g_mutex;
std::deque<std::unique_ptr<pcap>> g_handles;  // kept for the process: a closed handle stays inspectable
std::vector<std::string> g_devices;
std::string g_failFind, g_failOpen, g_failSend, g_failFilter;
// Each flag arms one failure and is cleared by the call that fails. It is separate from the text
// so that an empty error text can still be armed; arming again before that call only replaces the
// text.
bool g_failFindSet = false, g_failOpenSet = false, g_failSendSet = false, g_failFilterSet = false;
unsigned g_drops = 0;
bool g_selectable = false;
int g_readyFd = -1;  // readable while g_queue (or the idle frame) holds something; made once
std::deque<Queued> g_queue;
std::vector<uint8_t> g_idleFrame;
std::vector<std::vector<uint8_t>> g_sent;
std::vector<Fake_Pcap_Open> g_opens;
std::function<void(const std::vector<uint8_t> &)> g_responder;
std::atomic<unsigned> g_callUs{0};
std::atomic<unsigned> g_polls{0};
std::atomic<unsigned> g_overlaps{0};
std::atomic<unsigned> g_closedCalls{0};
std::atomic<int> g_liveLists{0};

// Under g_mutex: the ready descriptor follows the queue.
void Ready_Update(void)
{
    if (g_readyFd < 0) return;
    eventfd_t v;
    // Reading resets the eventfd counter to zero, so repeated updates never pile up. The
    // descriptor is non-blocking, so reading an already zero counter returns at once instead of
    // hanging with g_mutex held.
    eventfd_read(g_readyFd, &v);
    if (!g_queue.empty() || !g_idleFrame.empty()) eventfd_write(g_readyFd, 1);
}

// Marks a call on the handle as inside the library for its duration.
class Inside {
public:
    explicit Inside(pcap *p) : m_p(p)
    {
        if (m_p->closed) g_closedCalls++;
        // The later arrival is the one counted: with two threads on a handle, the first sees 0 and
        // the second sees 1, giving one overlap.
        if (m_p->inside.fetch_add(1) > 0) g_overlaps++;
        unsigned us = g_callUs.load();
        // The sleep comes after the count is raised and before the caller takes g_mutex, so a
        // second thread can enter during it and be seen.
        if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    ~Inside() { m_p->inside.fetch_sub(1); }

private:
    pcap *m_p;
};

pcap *New_Handle(const char *name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto p = std::make_unique<pcap>();
    // Taken before the push below, so it is the position the new record will get.
    p->openIndex = g_opens.size();
    Fake_Pcap_Open rec;
    rec.name = name != nullptr ? name : "";
    g_opens.push_back(rec);
    g_handles.push_back(std::move(p));
    return g_handles.back().get();
}

}  // namespace

void Fake_Pcap_Reset(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices.clear();
    g_failFindSet = g_failOpenSet = g_failSendSet = g_failFilterSet = false;
    g_drops = 0;
    g_selectable = false;
    g_queue.clear();
    g_idleFrame.clear();
    // Must follow the clearing of the queue and idle frame, so that the descriptor, which stays
    // open across resets, stops being readable. g_liveLists is not reset, so a list still held
    // from before keeps counting.
    Ready_Update();
    g_sent.clear();
    g_opens.clear();
    g_responder = nullptr;
    for (auto &h : g_handles) h->closed = true;  // a handle of an earlier test counts as closed
    g_callUs = 0;
    g_polls = 0;
    g_overlaps = 0;
    g_closedCalls = 0;
}

void Fake_Pcap_Set_Devices(const std::vector<std::string> &names)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices = names;
}

void Fake_Pcap_Fail_Findalldevs(const char *error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failFind = error;
    g_failFindSet = true;
}

void Fake_Pcap_Fail_Open(const char *error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failOpen = error;
    g_failOpenSet = true;
}

void Fake_Pcap_Fail_Send(const char *error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failSend = error;
    g_failSendSet = true;
}

void Fake_Pcap_Fail_Filter(const char *error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failFilter = error;
    g_failFilterSet = true;
}

void Fake_Pcap_Set_Drops(unsigned drops)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_drops = drops;
}

void Fake_Pcap_Set_Selectable(bool selectable)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Read at each pcap_get_selectable_fd call, so it also affects handles already open; they all
    // share one descriptor.
    g_selectable = selectable;
    if (selectable && g_readyFd < 0) g_readyFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Frames queued before the descriptor existed make it readable here.
    Ready_Update();
}

void Fake_Pcap_Queue_Frame(const std::vector<uint8_t> &frame)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queue.push_back({1, frame});
    Ready_Update();
}

void Fake_Pcap_Queue_Result(int result)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A result of 1 would be delivered as a frame of zero length, since pcap_next_ex tells frames
    // from bare results by the value 1 alone.
    g_queue.push_back({result, {}});
    Ready_Update();
}

void Fake_Pcap_Set_Idle_Frame(const std::vector<uint8_t> &frame)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_idleFrame = frame;
    Ready_Update();
}

size_t Fake_Pcap_Queued(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_queue.size();
}

void Fake_Pcap_Set_Responder(std::function<void(const std::vector<uint8_t> &)> responder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_responder = std::move(responder);
}

// The delay is applied by Inside, so pcap_stats and pcap_close are slowed as well.
void Fake_Pcap_Set_Call_Us(unsigned us) { g_callUs = us; }

std::vector<std::vector<uint8_t>> Fake_Pcap_Sent(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sent;
}

std::vector<Fake_Pcap_Open> Fake_Pcap_Opens(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_opens;
}

unsigned Fake_Pcap_Polls(void) { return g_polls; }
unsigned Fake_Pcap_Overlaps(void) { return g_overlaps; }
unsigned Fake_Pcap_Closed_Calls(void) { return g_closedCalls; }
int Fake_Pcap_Live_Lists(void) { return g_liveLists; }

// ---- the libpcap functions the firmware calls ----

int pcap_findalldevs(pcap_if_t **alldevs, char *errbuf)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    *alldevs = nullptr;
    if (g_failFindSet) {
        g_failFindSet = false;
        snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", g_failFind.c_str());
        return -1;
    }
    // Points at the link to fill next, which keeps the devices in the order the test named them.
    pcap_if_t **tail = alldevs;
    for (const std::string &name : g_devices) {
        // Value-initialised, so next is null and the last node ends the list.
        auto *d = new pcap_if_t();
        d->name = strdup(name.c_str());
        *tail = d;
        tail = &d->next;
    }
    // An empty list is a success with a null pointer and is not counted, matching the null check
    // in pcap_freealldevs.
    if (*alldevs != nullptr) g_liveLists++;
    return 0;
}

void pcap_freealldevs(pcap_if_t *alldevs)
{
    if (alldevs != nullptr) g_liveLists--;
    while (alldevs != nullptr) {
        pcap_if_t *next = alldevs->next;
        free(alldevs->name);
        delete alldevs;
        alldevs = next;
    }
}

pcap_t *pcap_create(const char *source, char *errbuf)
{
    (void)errbuf;
    return New_Handle(source);
}

// Like the other setters, this only writes to the open's record and does not pass through Inside,
// so it is neither delayed nor counted as an overlap.
int pcap_set_snaplen(pcap_t *p, int snaplen)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opens[p->openIndex].snaplen = snaplen;
    return 0;
}

int pcap_set_promisc(pcap_t *p, int promisc)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opens[p->openIndex].promisc = promisc;
    return 0;
}

int pcap_set_immediate_mode(pcap_t *p, int immediate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opens[p->openIndex].immediate = immediate != 0;
    return 0;
}

int pcap_set_timeout(pcap_t *p, int to_ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opens[p->openIndex].timeoutMs = to_ms;
    return 0;
}

int pcap_activate(pcap_t *p)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A failed open keeps its record in g_opens, and the handle stays valid for pcap_geterr and
    // pcap_close.
    if (g_failOpenSet) {
        g_failOpenSet = false;
        snprintf(p->error, sizeof(p->error), "%s", g_failOpen.c_str());
        return PCAP_ERROR;
    }
    p->activated = true;
    return 0;
}

int pcap_set_buffer_size(pcap_t *p, int bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opens[p->openIndex].bufferSize = bytes;
    return 0;
}

int pcap_compile(pcap_t *p, struct bpf_program *fp, const char *str, int optimize, bpf_u_int32 netmask)
{
    (void)optimize;
    (void)netmask;
    std::lock_guard<std::mutex> lock(g_mutex);
    fp->bf_len = 0;
    fp->bf_insns = nullptr;
    if (g_failFilterSet) {
        g_failFilterSet = false;
        snprintf(p->error, sizeof(p->error), "%s", g_failFilter.c_str());
        return PCAP_ERROR;
    }
    // Held on the handle until pcap_setfilter copies it to the record, so an expression that was
    // compiled but not set does not show there.
    p->compiled = str != nullptr ? str : "";
    return 0;
}

int pcap_setfilter(pcap_t *p, struct bpf_program *fp)
{
    (void)fp;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opens[p->openIndex].filter = p->compiled;
    return 0;
}

void pcap_freecode(struct bpf_program *fp) { (void)fp; }

int pcap_stats(pcap_t *p, struct pcap_stat *ps)
{
    Inside in(p);
    std::lock_guard<std::mutex> lock(g_mutex);
    *ps = {};
    ps->ps_drop = g_drops;
    return 0;
}

int pcap_get_selectable_fd(pcap_t *p)
{
    (void)p;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_selectable ? g_readyFd : PCAP_ERROR;
}

int pcap_setnonblock(pcap_t *p, int nonblock, char *errbuf)
{
    (void)errbuf;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opens[p->openIndex].nonblock = nonblock != 0;
    return 0;
}

int pcap_next_ex(pcap_t *p, struct pcap_pkthdr **header, const u_char **data)
{
    // Declared before the lock, so entry is counted without waiting for g_mutex.
    Inside in(p);
    g_polls++;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns at once; the recorded timeout is not waited out.
    if (g_queue.empty() && g_idleFrame.empty()) return 0;
    Queued q;
    if (g_queue.empty()) {
        // The idle frame is copied, not consumed, so it repeats on every poll until a test changes
        // it.
        q = {1, g_idleFrame};
    } else {
        q = std::move(g_queue.front());
        g_queue.pop_front();
        Ready_Update();
    }
    if (q.result != 1) return q.result;
    // The handle owns the bytes, so the pointer given out survives the unlock and lasts until the
    // next frame replaces them. A bare result leaves the previous frame in place.
    p->frame = std::move(q.frame);
    p->header = {};
    p->header.caplen = static_cast<bpf_u_int32>(p->frame.size());
    // Both lengths are the full frame size; the recorded snaplen does not cut the frame.
    p->header.len = p->header.caplen;
    *header = &p->header;
    *data = p->frame.data();
    return 1;
}

int pcap_sendpacket(pcap_t *p, const u_char *buf, int size)
{
    std::function<void(const std::vector<uint8_t> &)> responder;
    std::vector<uint8_t> frame(buf, buf + size);
    {
        Inside in(p);
        std::lock_guard<std::mutex> lock(g_mutex);
        // A failed send is neither recorded nor passed to the responder.
        if (g_failSendSet) {
            g_failSendSet = false;
            snprintf(p->error, sizeof(p->error), "%s", g_failSend.c_str());
            return -1;
        }
        g_sent.push_back(frame);
        responder = g_responder;
    }
    // Runs after the block above has released g_mutex and left Inside. The mutex is not recursive,
    // so a responder that queues an answer would otherwise deadlock, and one that calls back into
    // the handle would count as an overlap.
    if (responder) responder(frame);
    return 0;
}

char *pcap_geterr(pcap_t *p)
{
    if (p->closed) g_closedCalls++;
    return p->error;
}

void pcap_close(pcap_t *p)
{
    // Constructed before closed is set, so a first close is not counted as a late call but a
    // second one is. Its destructor still uses the handle, which works because g_handles keeps it
    // allocated.
    Inside in(p);
    std::lock_guard<std::mutex> lock(g_mutex);
    p->closed = true;
    // The bound check covers a handle from before a reset, whose index may lie past the end of the
    // cleared list.
    if (p->openIndex < g_opens.size()) g_opens[p->openIndex].closed = true;
}
