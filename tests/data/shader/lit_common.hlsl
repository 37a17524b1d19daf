float4 brighten(float4 c) { return saturate(c * 2); }
