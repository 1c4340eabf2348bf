#pragma once
// The few ALSA declarations the tone needs, for builds on machines without the ALSA headers.
// The library itself is loaded at run time, so only its ABI matters here.
#if __has_include(<alsa/asoundlib.h>)
#include <alsa/asoundlib.h>
#else
extern "C" {
typedef struct _snd_pcm snd_pcm_t;
typedef unsigned long snd_pcm_uframes_t;
typedef long snd_pcm_sframes_t;
typedef enum _snd_pcm_stream { SND_PCM_STREAM_PLAYBACK = 0 } snd_pcm_stream_t;
typedef enum _snd_pcm_access { SND_PCM_ACCESS_RW_INTERLEAVED = 3 } snd_pcm_access_t;
typedef enum _snd_pcm_format { SND_PCM_FORMAT_S16_LE = 2, SND_PCM_FORMAT_S16 = 2 } snd_pcm_format_t;
typedef enum _snd_pcm_state { SND_PCM_STATE_PREPARED = 2 } snd_pcm_state_t;
#define SND_PCM_NONBLOCK 0x00000001
typedef void (*snd_lib_error_handler_t)(const char* file, int line, const char* function, int err,
                                        const char* fmt, ...);
int snd_lib_error_set_handler(snd_lib_error_handler_t handler);
int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode);
int snd_pcm_set_params(snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_access_t access,
                       unsigned int channels, unsigned int rate, int soft_resample,
                       unsigned int latency);
snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size);
int snd_pcm_recover(snd_pcm_t* pcm, int err, int silent);
snd_pcm_state_t snd_pcm_state(snd_pcm_t* pcm);
int snd_pcm_start(snd_pcm_t* pcm);
int snd_pcm_close(snd_pcm_t* pcm);
}
#endif
