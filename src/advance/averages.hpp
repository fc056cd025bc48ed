#pragma once
// Running time averages of the solution and second-order statistics of its fluctuations.
//
// The average of every variable lives in the average level of u_c / u_ct
// (memory::average_level: 6 for the five-stage scheme, 4 for the others, 0-based); seven
// statistics per cell in u_c's stats (3-D: RMS u', v', w', mean u'v', u'w', v'w', RMS of the
// first passive scalar's fluctuation; 2-D: RMS u', v', mean u'v', RMS of the scalar's).
//
// With tz1 the averaging time (the steps already averaged, this one included) and dt this
// step, the weight of the old average is w = (tz1 - dt)/tz1 and of the sample c = dt/tz1:
//   A   := w A + c U                          (mean flow)
//   A_t := w A_t + c U_t / A(rho)             (turbulence, passive scalars: over the mean density)
//   RMS := sqrt(|w RMS^2 + c x'^2|), mean products w S + c x'y', the velocity fluctuations
//   u' = (rho u)/rho - A(rho u)/A(rho) taken against the averages just updated,
// so with a constant step the average is the arithmetic mean of the samples since the reset.
// When tz1 <= 0 (the first step of a fresh averaging run) the averages and, in 3-D, the
// statistics are reset to zero and the sample of that step is left out.
//
// In 3-D with wall-surface output the averages of the halo cells are exchanged afterwards and
// the cell gradients of the averaged flow are formed (not on the reset step, whose averages are
// zero).

namespace advance {

// Every thread of the time-loop region (or outside any region); the last action of a scheme's
// step when averaging = 1. Reads declaration::tz1 and declaration::dt.
void averaging_t(int n);

// The same procedure under the name the time integration's interface gives it.
inline void time_averaging(int n) { averaging_t(n); }

}  // namespace advance
