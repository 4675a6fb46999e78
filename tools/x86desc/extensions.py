"""The MMX, SSE and SSE2 instructions and the state save and restore, by base name (a
client's method or builder name without its prefix): the interpreter leaves them to
translated code, and the IR builders of an extension that is switched off refuse them.
"""

MMX = [
    "Emms", "Maskmovq", "Movd_EdPd", "Movd_PdEd", "Movntq", "Movq_PqQq", "Movq_QqPq", "Packssdw_PqQq",
    "Packsswb_PqQq", "Packuswb_PqQq", "Paddb_PqQq", "Paddd_PqQq", "Paddq_PqQq", "Paddsb_PqQq", "Paddsw_PqQq",
    "Paddusb_PqQq", "Paddusw_PqQq", "Paddw_PqQq", "Pand_PqQq", "Pandn_PqQq", "Pavgb_PqQq", "Pavgw_PqQq",
    "Pcmpeqb_PqQq", "Pcmpeqd_PqQq", "Pcmpeqw_PqQq", "Pcmpgtb_PqQq", "Pcmpgtd_PqQq", "Pcmpgtw_PqQq",
    "Pextrw_GdNqIb", "Pinsrw_PqEwIb", "Pmaddwd_PqQq", "Pmaxsw_PqQq", "Pmaxub_PqQq", "Pminsw_PqQq",
    "Pminub_PqQq", "Pmovmskb_GdNq", "Pmulhuw_PqQq", "Pmulhw_PqQq", "Pmullw_PqQq", "Pmuludq_PqQq", "Por_PqQq",
    "Psadbw_PqQq", "Pshufw", "Pslld_NqIb", "Pslld_PqQq", "Psllq_NqIb", "Psllq_PqQq", "Psllw_NqIb",
    "Psllw_PqQq", "Psrad_NqIb", "Psrad_PqQq", "Psraw_NqIb", "Psraw_PqQq", "Psrld_NqIb", "Psrld_PqQq",
    "Psrlq_NqIb", "Psrlq_PqQq", "Psrlw_NqIb", "Psrlw_PqQq", "Psubb_PqQq", "Psubd_PqQq", "Psubq_PqQq",
    "Psubsb_PqQq", "Psubsw_PqQq", "Psubusb_PqQq", "Psubusw_PqQq", "Psubw_PqQq", "Punpckhbw_PqQq",
    "Punpckhdq_PqQq", "Punpckhwd_PqQq", "Punpcklbw_PqQq", "Punpckldq_PqQq", "Punpcklwd_PqQq", "Pxor_PqQq"
]
SSE = [
    "Addps", "Addss", "Andnps", "Andps", "Cmpps", "Cmpss", "Comiss", "Cvtpi2ps", "Cvtps2pi", "Cvtsi2ss",
    "Cvtss2si", "Cvttps2pi", "Cvttss2si", "Divps", "Divss", "Ldmxcsr", "Maxps", "Maxss", "Minps", "Minss",
    "Movaps_VpsWps", "Movaps_WpsVps", "Movhps_MqVq", "Movhps_VqMq", "Movlps_MqVq", "Movlps_VqMq", "Movmskps",
    "Movntps", "Movss_VssWss", "Movss_WssVss", "Movups_VpsWps", "Movups_WpsVps", "Mulps", "Mulss", "Orps",
    "Rcpps", "Rcpss", "Rsqrtps", "Rsqrtss", "Sfence", "Shufps", "Sqrtps", "Sqrtss", "Stmxcsr", "Subps",
    "Subss", "Ucomiss", "Unpckhps", "Unpcklps", "Xorps"
]
SSE2 = [
    "Addpd", "Addsd", "Andnpd", "Andpd", "Clflush", "Cmppd", "Cmpsd", "Comisd", "Cvtdq2pd", "Cvtdq2ps",
    "Cvtpd2dq", "Cvtpd2pi", "Cvtpd2ps", "Cvtpi2pd", "Cvtps2dq", "Cvtps2pd", "Cvtsd2si", "Cvtsd2ss",
    "Cvtsi2sd", "Cvtss2sd", "Cvttpd2dq", "Cvttpd2pi", "Cvttps2dq", "Cvttsd2si", "Divpd", "Divsd", "Lfence",
    "Maskmovdqu", "Maxpd", "Maxsd", "Mfence", "Minpd", "Minsd", "Movapd_VpdWpd", "Movapd_WpdVpd", "Movd_EdVd",
    "Movd_VdEd", "Movdq2q", "Movdqa_VdqWdq", "Movdqa_WdqVdq", "Movdqu_VdqWdq", "Movdqu_WdqVdq", "Movhpd_MqVq",
    "Movhpd_VqMq", "Movlpd_MqVq", "Movlpd_VqMq", "Movmskpd", "Movntdq", "Movnti", "Movntpd", "Movq2dq",
    "Movq_VqWq", "Movq_WqVq", "Movsd_VsdWsd", "Movsd_WsdVsd", "Movupd_VpdWpd", "Movupd_WpdVpd", "Mulpd",
    "Mulsd", "Orpd", "Packssdw_VdqWdq", "Packsswb_VdqWdq", "Packuswb_VdqWdq", "Paddb_VdqWdq", "Paddd_VdqWdq",
    "Paddq_VdqWdq", "Paddsb_VdqWdq", "Paddsw_VdqWdq", "Paddusb_VdqWdq", "Paddusw_VdqWdq", "Paddw_VdqWdq",
    "Pand_VdqWdq", "Pandn_VdqWdq", "Pavgb_VdqWdq", "Pavgw_VdqWdq", "Pcmpeqb_VdqWdq", "Pcmpeqd_VdqWdq",
    "Pcmpeqw_VdqWdq", "Pcmpgtb_VdqWdq", "Pcmpgtd_VdqWdq", "Pcmpgtw_VdqWdq", "Pextrw_GdUdqIb",
    "Pinsrw_VdqEwIb", "Pmaddwd_VdqWdq", "Pmaxsw_VdqWdq", "Pmaxub_VdqWdq", "Pminsw_VdqWdq", "Pminub_VdqWdq",
    "Pmovmskb_GdUdq", "Pmulhuw_VdqWdq", "Pmulhw_VdqWdq", "Pmullw_VdqWdq", "Pmuludq_VdqWdq", "Por_VdqWdq",
    "Psadbw_VdqWdq", "Pshufd", "Pshufhw", "Pshuflw", "Pslld_UdqIb", "Pslld_VdqWdq", "Pslldq", "Psllq_UdqIb",
    "Psllq_VdqWdq", "Psllw_UdqIb", "Psllw_VdqWdq", "Psrad_UdqIb", "Psrad_VdqWdq", "Psraw_UdqIb",
    "Psraw_VdqWdq", "Psrld_UdqIb", "Psrld_VdqWdq", "Psrldq", "Psrlq_UdqIb", "Psrlq_VdqWdq", "Psrlw_UdqIb",
    "Psrlw_VdqWdq", "Psubb_VdqWdq", "Psubd_VdqWdq", "Psubq_VdqWdq", "Psubsb_VdqWdq", "Psubsw_VdqWdq",
    "Psubusb_VdqWdq", "Psubusw_VdqWdq", "Psubw_VdqWdq", "Punpckhbw_VdqWdq", "Punpckhdq_VdqWdq", "Punpckhqdq",
    "Punpckhwd_VdqWdq", "Punpcklbw_VdqWdq", "Punpckldq_VdqWdq", "Punpcklqdq", "Punpcklwd_VdqWdq",
    "Pxor_VdqWdq", "Shufpd", "Sqrtpd", "Sqrtsd", "Subpd", "Subsd", "Ucomisd", "Unpckhpd", "Unpcklpd", "Xorpd"
]
STATE = [
    "Fxrstor", "Fxsave"
]
