// Direct3D 12: the DXGI adapters that can make a device, and the renderer on the chosen one.
// d3d12.dll and dxgi.dll are loaded at run time: a Windows without them still starts the program,
// which then goes on with Vulkan or the next renderer of the chain.
#include <windows.h>
// After windows.h.
#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_4.h>
#include <wrl/client.h>

#include <optional>

#include "imgui_impl_dx12.h"
#include "platform/system_library_win.h"
#include "platform/wide_win.h"
#include "ui/fonts.h"
#include "ui/render/renderer_win.h"

using Microsoft::WRL::ComPtr;

namespace ui::render {
namespace {

// The two back buffers. This is also the number of render-target descriptors and the frame count
// given to the toolkit's back end.
constexpr UINT BUFFERS = 2;
constexpr DXGI_FORMAT FORMAT = DXGI_FORMAT_R8G8B8A8_UNORM;
// The same level is used both to probe adapters and to make the renderer's device, so any listed
// adapter passed that exact device creation once.
constexpr D3D_FEATURE_LEVEL LEVEL = D3D_FEATURE_LEVEL_11_0;

// The two entry points the program calls itself; none when this Windows has no Direct3D 12. The
// libraries stay loaded for the process's life: the toolkit's back end keeps its own handle of
// d3d12.dll from the first renderer on.
struct Dx12Entries {
  PFN_D3D12_CREATE_DEVICE create_device = nullptr;
  decltype(&CreateDXGIFactory1) create_factory = nullptr;
};

// Returns nothing if either library or either entry point is missing, or if the system folder's
// d3dcompiler_47.dll lacks D3DCompile. The compiler function is only checked here, never kept.
std::optional<Dx12Entries> load_dx12() {
  HMODULE d3d12 = system_library::load(L"d3d12.dll");
  HMODULE dxgi = system_library::load(L"dxgi.dll");
  if (!d3d12 || !dxgi) return std::nullopt;
  Dx12Entries entries;
  entries.create_device = system_library::function<decltype(D3D12CreateDevice)>(d3d12, "D3D12CreateDevice");
  entries.create_factory = system_library::function<decltype(CreateDXGIFactory1)>(dxgi, "CreateDXGIFactory1");
  if (!entries.create_device || !entries.create_factory) return std::nullopt;
  // The toolkit's back end compiles its shaders with it (ui/render/system_folder_loads_win.h):
  // without it nothing could be drawn.
  if (!system_library::function<decltype(D3DCompile)>(system_library::load(L"d3dcompiler_47.dll"), "D3DCompile"))
    return std::nullopt;
  return entries;
}

class Dx12Renderer final : public FrameRenderer {
 public:
  // Only stores its arguments. start must succeed before any frame is drawn.
  Dx12Renderer(HWND window, Dx12Entries dx12) : window_(window), dx12_(dx12) {}
  Dx12Renderer(const Dx12Renderer&) = delete;
  Dx12Renderer& operator=(const Dx12Renderer&) = delete;
  // Waits for the GPU before shutting the back end down, so no submitted command list still refers
  // to what is released. It also copes with a start that stopped part way: wait_idle skips objects
  // that were never made, and the back end is shut down only if it started.
  ~Dx12Renderer() override {
    wait_idle();
    if (backend_ready_) ImGui_ImplDX12_Shutdown();
    if (fence_event_) CloseHandle(fence_event_);
  }

  // The order is device, queue, heaps, allocator, list, fence and event, swap chain, targets and
  // then back end. The swap chain needs the queue, and the back end needs the SRV heap. On any
  // failure the error text is returned and the destructor cleans up whatever was made.
  std::expected<void, std::string> start(IDXGIFactory4* factory, IDXGIAdapter1* adapter) {
    HRESULT result = dx12_.create_device(adapter, LEVEL, IID_PPV_ARGS(&device_));
    if (FAILED(result)) return std::unexpected(hresult_text("D3D12CreateDevice", result));

    D3D12_COMMAND_QUEUE_DESC queue{};
    queue.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    if (FAILED(result = device_->CreateCommandQueue(&queue, IID_PPV_ARGS(&queue_))))
      return std::unexpected(hresult_text("CreateCommandQueue", result));

    D3D12_DESCRIPTOR_HEAP_DESC rtv{};
    rtv.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
    rtv.NumDescriptors = BUFFERS;
    if (FAILED(result = device_->CreateDescriptorHeap(&rtv, IID_PPV_ARGS(&rtv_heap_))))
      return std::unexpected(hresult_text("CreateDescriptorHeap", result));
    D3D12_DESCRIPTOR_HEAP_DESC srv{};
    srv.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
    // A single shader-visible descriptor, given to the toolkit's back end as the only slot it has.
    srv.NumDescriptors = 1;
    srv.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    if (FAILED(result = device_->CreateDescriptorHeap(&srv, IID_PPV_ARGS(&srv_heap_))))
      return std::unexpected(hresult_text("CreateDescriptorHeap", result));

    if (FAILED(result = device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator_))))
      return std::unexpected(hresult_text("CreateCommandAllocator", result));
    if (FAILED(result = device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_.Get(), nullptr,
                                                   IID_PPV_ARGS(&list_))))
      return std::unexpected(hresult_text("CreateCommandList", result));
    // Command lists are created in the recording state. Closing it here lets present Reset it the
    // same way on every frame, the first included.
    list_->Close();
    if (FAILED(result = device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_))))
      return std::unexpected(hresult_text("CreateFence", result));
    // An auto-reset event that starts unsignalled, which wait_idle waits on for the fence.
    fence_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!fence_event_) return std::unexpected(std::string("CreateEvent failed"));

    DXGI_SWAP_CHAIN_DESC1 chain{};
    chain.BufferCount = BUFFERS;
    chain.Format = FORMAT;
    chain.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    chain.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    chain.SampleDesc.Count = 1;
    ComPtr<IDXGISwapChain1> chain1;
    if (FAILED(result = factory->CreateSwapChainForHwnd(queue_.Get(), window_, &chain, nullptr, nullptr, &chain1)))
      return std::unexpected(hresult_text("CreateSwapChainForHwnd", result));
    // IDXGISwapChain3 is needed for GetCurrentBackBufferIndex in present.
    if (FAILED(result = chain1.As(&chain_))) return std::unexpected(hresult_text("IDXGISwapChain3", result));
    if (auto made = make_targets(); !made) return made;

    backend_ready_ = ImGui_ImplDX12_Init(device_.Get(), BUFFERS, FORMAT, srv_heap_.Get(),
                                         srv_heap_->GetCPUDescriptorHandleForHeapStart(),
                                         srv_heap_->GetGPUDescriptorHandleForHeapStart());
    if (!backend_ready_) return std::unexpected(std::string("the Direct3D 12 back end did not start"));
    return {};
  }

  // The back end makes its objects, the font texture among them, in a renderer's first frame and in
  // the first after fonts_changed.
  void new_frame() override {
    font_texture_.around(*ImGui::GetIO().Fonts, [] { ImGui_ImplDX12_NewFrame(); });
  }

  std::expected<void, std::string> present(ImDrawData* frame) override {
    // A resize that failed left no targets to draw into.
    if (failure_) return std::unexpected(*failure_);
    // One frame in flight: the window draws a few frames a second, never a stream of them.
    allocator_->Reset();
    list_->Reset(allocator_.Get(), nullptr);
    // The buffer DXGI will show next. The same index selects both the resource and its
    // render-target descriptor.
    const UINT index = chain_->GetCurrentBackBufferIndex();
    ID3D12Resource* target = targets_[index].Get();
    // A back buffer must be in the render-target state to be drawn into and back in the present
    // state before Present.
    transition(target, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const float clear[4] = {244 / 255.0f, 246 / 255.0f, 249 / 255.0f, 1.0f};
    list_->ClearRenderTargetView(target_handles_[index], clear, 0, nullptr);
    list_->OMSetRenderTargets(1, &target_handles_[index], FALSE, nullptr);
    ID3D12DescriptorHeap* heaps[] = {srv_heap_.Get()};
    // The back end's draw calls read through the shader-visible heap, so it is bound before
    // rendering.
    list_->SetDescriptorHeaps(1, heaps);
    ImGui_ImplDX12_RenderDrawData(frame, list_.Get());
    transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
    list_->Close();
    ID3D12CommandList* lists[] = {list_.Get()};
    queue_->ExecuteCommandLists(1, lists);
    // A sync interval of 1 presents at the next vertical blank.
    HRESULT result = chain_->Present(1, 0);
    // Waiting for the GPU here is what makes the single allocator's Reset at the next frame's
    // start valid, because an allocator may be reset only after its commands have finished.
    wait_idle();
    if (FAILED(result)) return std::unexpected(hresult_text("Present", result));
    // Catches a device loss that Present itself did not report.
    if (FAILED(result = device_->GetDeviceRemovedReason()))
      return std::unexpected(hresult_text("the Direct3D 12 device", result));
    return {};
  }

  void fonts_changed() override {
    // The last frame's commands may still read the old font texture. The wait comes before the
    // back end's objects are destroyed, and they are made again on the next new_frame.
    wait_idle();
    ImGui_ImplDX12_InvalidateDeviceObjects();
    font_texture_.stale();
  }

  void resize(unsigned width, unsigned height) override {
    // After a failed resize nothing is rebuilt, and present keeps returning the stored error.
    if (failure_) return;
    wait_idle();
    // ResizeBuffers fails while any reference to a back buffer is still held, so the targets are
    // released first. A count of 0 and DXGI_FORMAT_UNKNOWN keep the existing buffer count and
    // format.
    for (auto& target : targets_) target.Reset();
    if (HRESULT result = chain_->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, 0); FAILED(result)) {
      failure_ = hresult_text("ResizeBuffers", result);
      return;
    }
    if (auto made = make_targets(); !made) failure_ = made.error();
  }

 private:
  // Gives buffer i the heap slot i steps from the start. Example: with a step of 32, buffer 0's
  // view is at the heap start and buffer 1's is 32 bytes on.
  std::expected<void, std::string> make_targets() {
    const UINT step = device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    D3D12_CPU_DESCRIPTOR_HANDLE handle = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
    for (UINT i = 0; i < BUFFERS; ++i) {
      HRESULT result = chain_->GetBuffer(i, IID_PPV_ARGS(&targets_[i]));
      if (FAILED(result)) return std::unexpected(hresult_text("GetBuffer", result));
      device_->CreateRenderTargetView(targets_[i].Get(), nullptr, handle);
      target_handles_[i] = handle;
      handle.ptr += step;
    }
    return {};
  }

  void transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = from;
    barrier.Transition.StateAfter = to;
    list_->ResourceBarrier(1, &barrier);
  }

  // Each call signals a new, higher fence value and waits until the queue reaches it, so it
  // returns after all earlier submitted work. It returns early if Signal fails or the wait passes
  // 5 seconds, and does nothing before the queue, fence and event exist.
  void wait_idle() {
    if (!queue_ || !fence_ || !fence_event_) return;
    const UINT64 value = ++fence_value_;
    if (FAILED(queue_->Signal(fence_.Get(), value))) return;
    if (fence_->GetCompletedValue() < value && SUCCEEDED(fence_->SetEventOnCompletion(value, fence_event_))) {
      WaitForSingleObject(fence_event_, 5000);
    }
  }

  HWND window_;
  Dx12Entries dx12_;
  ComPtr<ID3D12Device> device_;
  ComPtr<ID3D12CommandQueue> queue_;
  ComPtr<ID3D12DescriptorHeap> rtv_heap_;
  ComPtr<ID3D12DescriptorHeap> srv_heap_;
  ComPtr<ID3D12CommandAllocator> allocator_;
  ComPtr<ID3D12GraphicsCommandList> list_;
  ComPtr<ID3D12Fence> fence_;
  HANDLE fence_event_ = nullptr;
  // Only increases, once per wait_idle.
  UINT64 fence_value_ = 0;
  ComPtr<IDXGISwapChain3> chain_;
  ComPtr<ID3D12Resource> targets_[BUFFERS];
  D3D12_CPU_DESCRIPTOR_HANDLE target_handles_[BUFFERS]{};
  bool backend_ready_ = false;
  FontTexture font_texture_;
  // Set only by resize, and then returned by every later present.
  std::optional<std::string> failure_;
};

class Dx12Adapters final : public AdapterSource {
 public:
  // Each enumerated adapter is probed by making a device at LEVEL. That probe device is released
  // at the end of the iteration, and the renderer makes its own later.
  explicit Dx12Adapters(HWND window) : window_(window) {
    // Without Direct3D 12 the list is empty; Vulkan may still offer adapters.
    std::optional<Dx12Entries> dx12 = load_dx12();
    if (!dx12) return;
    dx12_ = *dx12;
    if (FAILED(dx12_.create_factory(IID_PPV_ARGS(&factory_)))) return;
    ComPtr<IDXGIAdapter1> adapter;
    for (UINT i = 0; factory_->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
      DXGI_ADAPTER_DESC1 desc{};
      if (FAILED(adapter->GetDesc1(&desc))) continue;
      // Only adapters that can make a device are offered; the device also tells shared memory
      // (an integrated GPU) from a card of its own.
      ComPtr<ID3D12Device> device;
      if (FAILED(dx12_.create_device(adapter.Get(), LEVEL, IID_PPV_ARGS(&device)))) continue;
      // Software adapters count as Cpu and unified-memory ones as IntegratedGpu. Any other
      // adapter, including one whose architecture query fails, counts as DiscreteGpu.
      DeviceType type = DeviceType::DiscreteGpu;
      D3D12_FEATURE_DATA_ARCHITECTURE architecture{};
      if (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) {
        type = DeviceType::Cpu;
      } else if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &architecture,
                                                       sizeof architecture)) &&
                 architecture.UMA) {
        type = DeviceType::IntegratedGpu;
      }
      // found_ and adapters_ grow together, so the same index names the same adapter in both
      // lists, and make relies on that.
      found_.push_back({wide::to_utf8(desc.Description), type, GraphicsBackend::Dx12});
      adapters_.push_back(adapter);
    }
  }

  std::vector<GraphicsAdapter> adapters() override { return found_; }
  // A swap chain can be made for any window on any Direct3D 12 adapter.
  bool can_present(std::size_t) override { return true; }

  // index must be below the count adapters() returned, and it is not checked. If start fails, the
  // partly made renderer is destroyed here.
  Made make(std::size_t index) override {
    auto renderer = std::make_unique<Dx12Renderer>(window_, dx12_);
    if (auto started = renderer->start(factory_.Get(), adapters_[index].Get()); !started)
      return std::unexpected(started.error());
    return renderer;
  }

 private:
  HWND window_;
  Dx12Entries dx12_;
  ComPtr<IDXGIFactory4> factory_;
  std::vector<GraphicsAdapter> found_;
  std::vector<ComPtr<IDXGIAdapter1>> adapters_;
};

}  // namespace

// Probes the adapters at once. The result holds an empty list when Direct3D 12 can't be loaded.
std::unique_ptr<AdapterSource> dx12_adapters(HWND window) { return std::make_unique<Dx12Adapters>(window); }

}  // namespace ui::render
