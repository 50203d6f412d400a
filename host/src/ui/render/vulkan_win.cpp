// Vulkan, loaded from vulkan-1.dll at run time (no import library: a computer without Vulkan still
// starts): the physical devices with their types, and the renderer on the chosen one.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The toolkit's back end asks for VK_NO_PROTOTYPES; the Win32 surface needs its platform part.
#define VK_USE_PLATFORM_WIN32_KHR
#include "imgui_impl_vulkan.h"
#include "platform/system_library_win.h"
#include "ui/fonts.h"
#include "ui/render/renderer_win.h"
#include "ui/swap_chain_size.h"

namespace ui::render {
namespace {

// Every instance-level Vulkan function the program calls itself. The list expands into Instance's
// pointer fields and their loading in open, so a new call needs only its name added here.
#define QUORVANE_VULKAN_FUNCTIONS(X)           \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkCreateWin32SurfaceKHR)                   \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkCreateDevice)                            \
  X(vkDestroyDevice)                           \
  X(vkGetDeviceQueue)                          \
  X(vkDeviceWaitIdle)                          \
  X(vkCreateDescriptorPool)                    \
  X(vkDestroyDescriptorPool)                   \
  X(vkResetDescriptorPool)                     \
  X(vkAcquireNextImageKHR)                     \
  X(vkWaitForFences)                           \
  X(vkResetFences)                             \
  X(vkResetCommandPool)                        \
  X(vkBeginCommandBuffer)                      \
  X(vkEndCommandBuffer)                        \
  X(vkCmdBeginRenderPass)                      \
  X(vkCmdEndRenderPass)                        \
  X(vkQueueSubmit)                             \
  X(vkQueuePresentKHR)

// Formats the VkResult as its number, as in "vkCreateDevice failed (-3)".
std::string vk_text(const char* what, VkResult result) { return std::string(what) + " failed (" + std::to_string(result) + ")"; }

// The library, the instance and the window's surface, shared by the adapter list and the renderer
// made from it.
struct Instance {
  // Freed last in the destructor: every function pointer below comes from this library.
  HMODULE library = nullptr;
  PFN_vkGetInstanceProcAddr get_proc = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
#define QUORVANE_VULKAN_POINTER(name) PFN_##name name = nullptr;
  QUORVANE_VULKAN_FUNCTIONS(QUORVANE_VULKAN_POINTER)
#undef QUORVANE_VULKAN_POINTER

  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // The surface goes before its instance and the instance before the library is freed. Each is
  // released only if set, so a failed open still cleans up what it made.
  ~Instance() {
    if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
    if (library) FreeLibrary(library);
  }

  // Loads the library, makes the instance, resolves every listed function through it, then makes
  // the surface on the window. It returns at the first failure.
  std::expected<void, std::string> open(HWND window) {
    library = system_library::load(L"vulkan-1.dll");
    if (!library) return std::unexpected(std::string("vulkan-1.dll is missing"));
    get_proc = system_library::function<std::remove_pointer_t<PFN_vkGetInstanceProcAddr>>(
        library, "vkGetInstanceProcAddr");
    if (!get_proc) return std::unexpected(std::string("vulkan-1.dll has no vkGetInstanceProcAddr"));
    // vkCreateInstance is a global command, so it is looked up with a null instance.
    auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc(VK_NULL_HANDLE, "vkCreateInstance"));
    if (!create) return std::unexpected(std::string("no vkCreateInstance"));

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Quorvane Host";
    app.apiVersion = VK_API_VERSION_1_0;
    // Only the surface extensions are enabled, with no layers. The count of 2 below must match
    // this array.
    const char* extensions[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_WIN32_SURFACE_EXTENSION_NAME};
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = 2;
    info.ppEnabledExtensionNames = extensions;
    if (VkResult result = create(&info, nullptr, &instance); result != VK_SUCCESS) {
      // Reset to null so the destructor doesn't pass an unspecified handle to vkDestroyInstance.
      instance = VK_NULL_HANDLE;
      return std::unexpected(vk_text("vkCreateInstance", result));
    }
#define QUORVANE_VULKAN_LOAD(name)                                                             \
  name = reinterpret_cast<PFN_##name>(get_proc(instance, #name));                               \
  if (!name) return std::unexpected(std::string("the Vulkan driver lacks " #name));
    // The first name the driver can't resolve ends open with an error naming it.
    QUORVANE_VULKAN_FUNCTIONS(QUORVANE_VULKAN_LOAD)
#undef QUORVANE_VULKAN_LOAD

    VkWin32SurfaceCreateInfoKHR surface_info{};
    surface_info.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
    // The surface is tied to the executable's module and to the given window.
    surface_info.hinstance = GetModuleHandleW(nullptr);
    surface_info.hwnd = window;
    if (VkResult result = vkCreateWin32SurfaceKHR(instance, &surface_info, nullptr, &surface); result != VK_SUCCESS) {
      surface = VK_NULL_HANDLE;
      return std::unexpected(vk_text("vkCreateWin32SurfaceKHR", result));
    }
    return {};
  }

  // A queue family that draws and can present to the window's surface.
  std::optional<std::uint32_t> present_family(VkPhysicalDevice device) const {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    for (std::uint32_t i = 0; i < count; ++i) {
      VkBool32 presents = VK_FALSE;
      if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) &&
          vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &presents) == VK_SUCCESS && presents) {
        return i;
      }
    }
    return std::nullopt;
  }
};

// The callback ImGui_ImplVulkan_LoadFunctions uses, with the Instance as its user data. Each name
// is resolved against that instance.
PFN_vkVoidFunction load_for_toolkit(const char* name, void* instance) {
  auto* owner = static_cast<Instance*>(instance);
  return owner->get_proc(owner->instance, name);
}

class VulkanRenderer final : public FrameRenderer {
 public:
  // The Instance is shared, so the library, instance and surface stay alive for this renderer even
  // after the adapter source that made it is destroyed.
  explicit VulkanRenderer(std::shared_ptr<Instance> vk) : vk_(std::move(vk)) {}
  VulkanRenderer(const VulkanRenderer&) = delete;
  VulkanRenderer& operator=(const VulkanRenderer&) = delete;
  // The order is: wait for the device, shut the back end down, then destroy the helper's window.
  // After that the surface is cleared so Instance's destructor doesn't destroy it a second time,
  // and finally the pool and the device go.
  ~VulkanRenderer() override {
    if (device_) vk_->vkDeviceWaitIdle(device_);
    if (backend_ready_) ImGui_ImplVulkan_Shutdown();
    if (window_made_) {
      // The toolkit's helper destroys the surface with the swap chain.
      ImGui_ImplVulkanH_DestroyWindow(vk_->instance, device_, &window_, nullptr);
      vk_->surface = VK_NULL_HANDLE;
    }
    if (pool_) vk_->vkDestroyDescriptorPool(device_, pool_, nullptr);
    if (device_) vk_->vkDestroyDevice(device_, nullptr);
  }

  // The order is: load the back end's functions, make the device and queue, the descriptor pool,
  // the swap chain and frames, then the back end. Each failure returns its text, and the
  // destructor copes with a partial start.
  std::expected<void, std::string> start(VkPhysicalDevice physical, std::uint32_t family, unsigned width,
                                         unsigned height) {
    physical_ = physical;
    family_ = family;
    // The initial size comes from the window's client area, as read by make.
    chain_ = SwapChainSize({width, height});
    // Must come before every other back end call, because the back end is built without Vulkan
    // prototypes.
    if (!ImGui_ImplVulkan_LoadFunctions(&load_for_toolkit, vk_.get()))
      return std::unexpected(std::string("the Vulkan back end could not load its functions"));

    // One queue from the family that can present, at priority 1, and only the swap-chain
    // extension.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    const char* extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = 1;
    device_info.ppEnabledExtensionNames = extensions;
    if (VkResult result = vk_->vkCreateDevice(physical, &device_info, nullptr, &device_); result != VK_SUCCESS) {
      device_ = VK_NULL_HANDLE;
      return std::unexpected(vk_text("vkCreateDevice", result));
    }
    vk_->vkGetDeviceQueue(device_, family, 0, &queue_);

    // Room for 16 sets of combined image samplers. The free-descriptor-set flag lets sets be freed
    // one by one and not only by resetting the pool.
    VkDescriptorPoolSize sizes{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = 16;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &sizes;
    if (VkResult result = vk_->vkCreateDescriptorPool(device_, &pool_info, nullptr, &pool_); result != VK_SUCCESS) {
      pool_ = VK_NULL_HANDLE;
      return std::unexpected(vk_text("vkCreateDescriptorPool", result));
    }

    window_.Surface = vk_->surface;
    // B8G8R8A8 is listed first, then R8G8B8A8, both in the sRGB non-linear colour space.
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    window_.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(physical, vk_->surface, formats, 2,
                                                                  VK_COLORSPACE_SRGB_NONLINEAR_KHR);
    // FIFO alone is asked for. Vulkan requires every presentable device to support it, and it
    // waits for vertical blank.
    const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
    window_.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical, vk_->surface, modes, 1);
    window_.ClearValue.color = {{244 / 255.0f, 246 / 255.0f, 249 / 255.0f, 1.0f}};
    // Makes the swap chain, render pass and the per-image frames and semaphores that present uses.
    // window_made_ is set afterwards so the destructor knows to destroy them.
    ImGui_ImplVulkanH_CreateOrResizeWindow(vk_->instance, physical, device_, &window_, family, nullptr,
                                           static_cast<int>(width), static_cast<int>(height), MIN_IMAGES);
    window_made_ = true;

    init_.Instance = vk_->instance;
    init_.PhysicalDevice = physical;
    init_.Device = device_;
    init_.QueueFamily = family;
    init_.Queue = queue_;
    init_.DescriptorPool = pool_;
    init_.MinImageCount = MIN_IMAGES;
    // The image count of the swap chain just made, which can exceed MIN_IMAGES.
    init_.ImageCount = window_.ImageCount;
    init_.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    backend_ready_ = ImGui_ImplVulkan_Init(&init_, window_.RenderPass);
    if (!backend_ready_) return std::unexpected(std::string("the Vulkan back end did not start"));
    return {};
  }

  // A recorded size change rebuilds the swap chain here, once the device is idle. FrameIndex is
  // set back to 0 because the old index may name an image the new chain lacks.
  void new_frame() override {
    if (!backend_ready_) return;
    if (auto size = chain_.take()) {
      vk_->vkDeviceWaitIdle(device_);
      ImGui_ImplVulkan_SetMinImageCount(MIN_IMAGES);
      ImGui_ImplVulkanH_CreateOrResizeWindow(vk_->instance, physical_, device_, &window_, family_, nullptr,
                                             static_cast<int>(size->first), static_cast<int>(size->second),
                                             MIN_IMAGES);
      window_.FrameIndex = 0;
    }
    // The font atlas is complete only once the application made its fonts, before the first frame,
    // and the toolkit's frame needs it built.
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // The atlas is uploaded when FontTexture says it is due. A failure is stored and never
    // retried, and present then reports it.
    if (!upload_failure_ && font_texture_.due(atlas)) {
      if (auto uploaded = upload_fonts(); !uploaded) upload_failure_ = uploaded.error();
      else font_texture_.made(atlas);
    }
    ImGui_ImplVulkan_NewFrame();
  }

  std::expected<void, std::string> present(ImDrawData* frame) override {
    // Reached when re-initialising the back end in fonts_changed failed.
    if (!backend_ready_) return std::unexpected(std::string("the Vulkan back end did not start again"));
    if (upload_failure_) return std::unexpected(*upload_failure_);
    // While a rebuild is pending, the frame is dropped without error and the next new_frame
    // rebuilds the chain.
    if (chain_.due()) return {};
    // Semaphores are chosen by SemaphoreIndex, which cycles on its own, because the acquired image
    // index isn't known before acquiring.
    VkSemaphore acquired = window_.FrameSemaphores[window_.SemaphoreIndex].ImageAcquiredSemaphore;
    VkSemaphore rendered = window_.FrameSemaphores[window_.SemaphoreIndex].RenderCompleteSemaphore;
    VkResult result = vk_->vkAcquireNextImageKHR(device_, window_.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE,
                                                 &window_.FrameIndex);
    // An out-of-date or suboptimal chain is handed to chain_ and this frame is dropped without an
    // error.
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
      chain_.out_of_date();
      return {};
    }
    if (result != VK_SUCCESS) return std::unexpected(vk_text("vkAcquireNextImageKHR", result));

    ImGui_ImplVulkanH_Frame& target = window_.Frames[window_.FrameIndex];
    // The frame's fence marks its previous submission as finished, and only then may its command
    // pool be reset and its buffer recorded again.
    vk_->vkWaitForFences(device_, 1, &target.Fence, VK_TRUE, UINT64_MAX);
    vk_->vkResetFences(device_, 1, &target.Fence);
    vk_->vkResetCommandPool(device_, target.CommandPool, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk_->vkBeginCommandBuffer(target.CommandBuffer, &begin);
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = window_.RenderPass;
    pass.framebuffer = target.Framebuffer;
    pass.renderArea.extent.width = static_cast<std::uint32_t>(window_.Width);
    pass.renderArea.extent.height = static_cast<std::uint32_t>(window_.Height);
    pass.clearValueCount = 1;
    pass.pClearValues = &window_.ClearValue;
    vk_->vkCmdBeginRenderPass(target.CommandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    ImGui_ImplVulkan_RenderDrawData(frame, target.CommandBuffer);
    vk_->vkCmdEndRenderPass(target.CommandBuffer);
    vk_->vkEndCommandBuffer(target.CommandBuffer);

    // The submission waits on the acquired image at the colour-output stage and signals rendered,
    // which the present below waits on. It also signals the frame's fence.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &target.CommandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered;
    if ((result = vk_->vkQueueSubmit(queue_, 1, &submit, target.Fence)) != VK_SUCCESS)
      return std::unexpected(vk_text("vkQueueSubmit", result));

    VkPresentInfoKHR show{};
    show.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    show.waitSemaphoreCount = 1;
    show.pWaitSemaphores = &rendered;
    show.swapchainCount = 1;
    show.pSwapchains = &window_.Swapchain;
    show.pImageIndices = &window_.FrameIndex;
    result = vk_->vkQueuePresentKHR(queue_, &show);
    // Advances even when the present fails. Example with 3 images: 0, 1, 2, 0.
    window_.SemaphoreIndex = (window_.SemaphoreIndex + 1) % window_.ImageCount;
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
      chain_.out_of_date();
      return {};
    }
    if (result != VK_SUCCESS) return std::unexpected(vk_text("vkQueuePresentKHR", result));
    return {};
  }

  // Only records the size. The swap chain is rebuilt at the next new_frame, on the render thread's
  // turn.
  void resize(unsigned width, unsigned height) override { chain_.resized({width, height}); }

  // The back end keeps one font texture for its life: it is started again on an emptied pool (its
  // descriptor set is not given back by the shutdown), and the atlas is uploaded with the next frame.
  void fonts_changed() override {
    if (!backend_ready_) return;
    vk_->vkDeviceWaitIdle(device_);
    ImGui_ImplVulkan_Shutdown();
    vk_->vkResetDescriptorPool(device_, pool_, 0);
    backend_ready_ = ImGui_ImplVulkan_Init(&init_, window_.RenderPass);
    font_texture_.stale();
  }

 private:
  // The minimum image count asked of both the swap chain and the back end.
  static constexpr std::uint32_t MIN_IMAGES = 2;

  // Records the font upload into the current frame's command buffer and submits it without a
  // fence. Waiting for the whole device then allows the staging objects to be destroyed at once.
  std::expected<void, std::string> upload_fonts() {
    ImGui_ImplVulkanH_Frame& frame = window_.Frames[window_.FrameIndex];
    vk_->vkResetCommandPool(device_, frame.CommandPool, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk_->vkBeginCommandBuffer(frame.CommandBuffer, &begin);
    ImGui_ImplVulkan_CreateFontsTexture(frame.CommandBuffer);
    vk_->vkEndCommandBuffer(frame.CommandBuffer);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.CommandBuffer;
    if (VkResult result = vk_->vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE); result != VK_SUCCESS)
      return std::unexpected(vk_text("vkQueueSubmit", result));
    vk_->vkDeviceWaitIdle(device_);
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    return {};
  }

  std::shared_ptr<Instance> vk_;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  std::uint32_t family_ = 0;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  ImGui_ImplVulkan_InitInfo init_{};
  ImGui_ImplVulkanH_Window window_;
  bool window_made_ = false;
  bool backend_ready_ = false;
  FontTexture font_texture_;
  std::optional<std::string> upload_failure_;
  // Starts at 0 × 0, and start sets the client area's real size.
  SwapChainSize chain_{{0, 0}};
};

// Any Vulkan type not listed, including "other", maps to DeviceType::Other.
DeviceType device_type(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

class VulkanAdapters final : public AdapterSource {
 public:
  // If open fails, the device list stays empty. Whether a device can present to the window is
  // checked later, by can_present.
  explicit VulkanAdapters(HWND window) : window_(window), vk_(std::make_shared<Instance>()) {
    // Without Vulkan the list is empty; Direct3D 12 may still offer adapters.
    if (!vk_->open(window)) return;
    std::uint32_t count = 0;
    // The usual two-call pattern: first the count, then the handles.
    if (vk_->vkEnumeratePhysicalDevices(vk_->instance, &count, nullptr) != VK_SUCCESS) return;
    devices_.resize(count);
    if (vk_->vkEnumeratePhysicalDevices(vk_->instance, &count, devices_.data()) != VK_SUCCESS) {
      devices_.clear();
      return;
    }
    // Shrinks the list to the count the second call actually filled.
    devices_.resize(count);
    for (VkPhysicalDevice device : devices_) {
      VkPhysicalDeviceProperties properties{};
      vk_->vkGetPhysicalDeviceProperties(device, &properties);
      // found_ is filled in the order of devices_, so the same index pairs a listed adapter with
      // its device.
      found_.push_back({properties.deviceName, device_type(properties.deviceType), GraphicsBackend::Vulkan});
    }
  }

  std::vector<GraphicsAdapter> adapters() override { return found_; }
  // Queries the queue families again on each call, and nothing is cached.
  bool can_present(std::size_t index) override { return vk_->present_family(devices_[index]).has_value(); }

  // The family is looked up again, so make works without an earlier can_present. index must be
  // below the count adapters() returned, and it is not checked.
  Made make(std::size_t index) override {
    std::optional<std::uint32_t> family = vk_->present_family(devices_[index]);
    if (!family) return std::unexpected(std::string("the Vulkan device cannot present to the window"));
    RECT client{};
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    GetClientRect(window_, &client);
    auto renderer = std::make_unique<VulkanRenderer>(vk_);
    if (auto started = renderer->start(devices_[index], *family, static_cast<unsigned>(client.right),
                                       static_cast<unsigned>(client.bottom));
        !started) {
      return std::unexpected(started.error());
    }
    return renderer;
  }

 private:
  HWND window_;
  std::shared_ptr<Instance> vk_;
  std::vector<VkPhysicalDevice> devices_;
  std::vector<GraphicsAdapter> found_;
};

}  // namespace

std::unique_ptr<AdapterSource> vulkan_adapters(HWND window) { return std::make_unique<VulkanAdapters>(window); }

}  // namespace ui::render
