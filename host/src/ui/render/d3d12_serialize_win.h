#pragma once
// mingw-w64's d3d12.h declares D3D12SerializeRootSignature but not the type of a pointer to it,
// which the toolkit's Direct3D 12 back end uses to load the function at run time.
#include <d3d12.h>

typedef HRESULT(WINAPI* PFN_D3D12_SERIALIZE_ROOT_SIGNATURE)(const D3D12_ROOT_SIGNATURE_DESC* root_signature,
                                                             D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
                                                             ID3DBlob** error_blob);
