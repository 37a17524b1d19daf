return CVector(1, 2, 3):norm() + CMatrix34():det()
