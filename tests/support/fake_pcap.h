#pragma once
// The scripted libpcap that unit tests link in place of the real library: it lists the interfaces
// a test names, hands out the frames and results a test queues, records every frame sent, fails
// on demand, and records calls that overlapped on one handle or came after its close. Only the
// functions the firmware uses exist, so a new libpcap call in the firmware is a link error here.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One open as the firmware asked for it.
struct Fake_Pcap_Open {
    std::string name;
    int snaplen = 0;
    int promisc = 0;
    int timeoutMs = 0;
    bool immediate = false;
    bool nonblock = false;
    bool closed = false;
    int bufferSize = 0;  // pcap_set_buffer_size; 0 when not set
    std::string filter;  // the expression of the filter set on it; empty when none
};

// Forgets interfaces, queued frames, sends, faults and records; handles from earlier tests are
// not reused.
void Fake_Pcap_Reset(void);
void Fake_Pcap_Set_Devices(const std::vector<std::string> &names);
// The next pcap_findalldevs fails with this error text.
void Fake_Pcap_Fail_Findalldevs(const char *error);
// The next open (pcap_activate) fails with this error text.
void Fake_Pcap_Fail_Open(const char *error);
// The next pcap_sendpacket fails with this error text.
void Fake_Pcap_Fail_Send(const char *error);
// The next pcap_compile fails with this error text.
void Fake_Pcap_Fail_Filter(const char *error);
// The drop counter pcap_stats reports (ps_drop).
void Fake_Pcap_Set_Drops(unsigned drops);
// With true, handles opened afterwards offer a descriptor (pcap_get_selectable_fd) that is
// readable while frames or results are queued; by default they offer none (PCAP_ERROR).
void Fake_Pcap_Set_Selectable(bool selectable);

// What pcap_next_ex gives, in order: a frame (result 1) or a bare result (0, -1, -2). With the
// queue empty it gives 0.
void Fake_Pcap_Queue_Frame(const std::vector<uint8_t> &frame);
void Fake_Pcap_Queue_Result(int result);
size_t Fake_Pcap_Queued(void);
// With the queue empty, pcap_next_ex gives this frame (a peer that never stops sending); an
// empty frame restores the default result 0.
void Fake_Pcap_Set_Idle_Frame(const std::vector<uint8_t> &frame);
// Called with every frame sent (outside the script's lock); it may queue answers.
void Fake_Pcap_Set_Responder(std::function<void(const std::vector<uint8_t> &sent)> responder);
// Time every pcap_next_ex and pcap_sendpacket stays inside the library, so overlaps show.
void Fake_Pcap_Set_Call_Us(unsigned us);

std::vector<std::vector<uint8_t>> Fake_Pcap_Sent(void);
std::vector<Fake_Pcap_Open> Fake_Pcap_Opens(void);
unsigned Fake_Pcap_Polls(void);
// Calls that began while another call on the same handle was inside the library.
unsigned Fake_Pcap_Overlaps(void);
// Calls (receive, send, close, error text) on a handle after its pcap_close.
unsigned Fake_Pcap_Closed_Calls(void);
// Interface lists handed out and not yet freed.
int Fake_Pcap_Live_Lists(void);
