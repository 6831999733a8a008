// Whether this start came from the application's startup task: the Windows Runtime's AppInstance
// hands out the arguments of the current activation, and their kind is 1020 for a start by the
// startup task. Only packaged installations have activation arguments; for every other start (and
// on systems without the class) one of the calls fails, which counts as no.
#include "platform/startup_activation.h"

#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

namespace chimewell {
namespace {

constexpr wchar_t APP_INSTANCE_CLASS[] = L"Windows.ApplicationModel.AppInstance";
constexpr INT32 STARTUP_TASK_KIND = 1020;

// COM interfaces are released through Release, never deleted, so they have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Windows.ApplicationModel.Activation.IActivatedEventArgs: after IInspectable, the kind comes first.
struct IActivatedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Kind(INT32* kind) = 0;
};

// Windows.ApplicationModel.IAppInstanceStatics: the recommended instance, then the activation's
// arguments.
struct IAppInstanceStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_RecommendedInstance(IInspectable** instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetActivatedEventArgs(IActivatedEventArgs** args) = 0;
};

#pragma GCC diagnostic pop

constexpr IID IID_APP_INSTANCE_STATICS
    = { 0x9d11e77f, 0x9ea6, 0x47af, { 0xa6, 0xec, 0x46, 0x78, 0x4c, 0x5b, 0xa2, 0x54 } };

template<typename T>
void release(T* object)
{
    if (object)
        object->Release();
}

class WindowsStartupActivation final : public StartupActivation {
public:
    bool activated_by_startup_task() override
    {
        HSTRING name = nullptr;
        if (FAILED(WindowsCreateString(APP_INSTANCE_CLASS, UINT32(std::size(APP_INSTANCE_CLASS) - 1), &name)))
            return false;
        IAppInstanceStatics* statics = nullptr;
        HRESULT hr = RoGetActivationFactory(name, IID_APP_INSTANCE_STATICS, reinterpret_cast<void**>(&statics));
        if (hr == CO_E_NOTINITIALIZED) {
            // The Windows Runtime is not set up on this thread yet: join the multithreaded
            // apartment and ask again.
            RoInitialize(RO_INIT_MULTITHREADED);
            hr = RoGetActivationFactory(name, IID_APP_INSTANCE_STATICS, reinterpret_cast<void**>(&statics));
        }
        WindowsDeleteString(name);
        if (FAILED(hr) || !statics)
            return false;

        IActivatedEventArgs* args = nullptr;
        INT32 kind = 0;
        bool const read = SUCCEEDED(statics->GetActivatedEventArgs(&args)) && args && SUCCEEDED(args->get_Kind(&kind));
        release(args);
        release(statics);
        return read && kind == STARTUP_TASK_KIND;
    }
};

}

std::shared_ptr<StartupActivation> make_startup_activation() { return std::make_shared<WindowsStartupActivation>(); }

}
